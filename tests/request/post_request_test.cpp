/*
 * Tests the post-request frame by running a FakeTool subclass under a controlled CGI environment
 * and a fixture installation. Each run writes the configuration and security options into the
 * fixture and changes into its cgi folder. It then feeds a multipart body through fmemopen and
 * captures every byte written through open_memstream. FakeTool records whether process was reached
 * and the ok flag it got, ends the error list and writes only an empty tool element. Each expected
 * output therefore shows the header, error list and closing that the frame adds around the tool.
 */
#include "request/post_request.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "common/error_reporter.h"
#include "config/global_options.h"
#include "support/fixture_install.h"
#include "support/reporter_switches.h"
#include "support/results_head.h"
#include "support/scoped_environment.h"
#include "support/session_files.h"

using namespace tarvex_test;

namespace {

// Every section is opened and closed with end, and only ErrorLogFile is set in Options; runPost
// writes this before every run, so a test that overwrote the file does not affect the next.
const char* kConfig =
    "Databases\nend\nPARSE\nend\nWWW\nend\nCluster\nend\nUniGene\nend\n"
    "Options\nErrorLogFile ../logs/errorlog.txt\nend\nCron\nend\n";

using Environment = tarvex_test::ScopedEnvironment;

// A tool whose work is only to write its results element, as both tools do.
class FakeTool : public post_request {
public:
    // Kind 0 is the sequence tool and any other kind the taxonomy tool; the first base argument
    // becomes jobNumber, -13 or -14, which the expected outputs show in the jobid attribute.
    FakeTool(int kind, std::FILE* out, std::FILE* in) : post_request(kind ? -14 : -13, kind, out, in) {}
    bool called = false;
    bool sawOk = false;
    // Exposes the protected params so tests can check what the frame parsed from the body.
    request_params& parameters() { return params; }

protected:
    // The frame calls this also after early failures, with ok false, as the zero-length test
    // shows, so the tool's element is still written once.
    void process(bool ok, const brenvik::bv_session*) override {
        called = true;
        sawOk = ok;
        // False closes the error list; the writer test shows true closing the warning list, and an
        // empty list writes nothing.
        writer.endMessageList(false);
        if (toolKind) {
            writer.startResults(jobNumber);
            writer.endResults();
        } else {
            writer.startAllProteins(jobNumber);
            writer.endAllProteins();
        }
    }
};

// Holds what one run produced, copied out before the tool and its parameters are destroyed.
struct PostRun {
    std::string output;
    bool called = false;
    bool ok = false;
    std::string dbName;
    size_t accessions = 0;
};

// securityOn writes securityEnabled true into the security options, after which the frame checks
// the body's SESSIONID.
PostRun runPost(FixtureInstall& install, int kind, const std::string& body, bool securityOn = false) {
    install.write("config/tarvex.dat", kConfig);
    SecurityOptionsSpec security;
    security.securityEnabled = securityOn ? "true" : "false";
    writeSecurityOptions(install.configDir(), security);
    // The working directory stays the install's cgi directory until this object leaves scope at
    // return.
    WorkingFolder cgi(install.cgiDir());
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    // fmemopen is given at least one byte, since a zero size can make it fail; tests that pass an
    // empty body also set a zero or non-numeric CONTENT_LENGTH.
    std::FILE* in = fmemopen(const_cast<char*>(body.data()), body.size() ? body.size() : 1, "rb");
    PostRun r;
    {
        // The tool lives only in this block, so it is destroyed before the streams it was given
        // are closed and buf is read.
        FakeTool tool(kind, out, in);
        // run returns 0 in every case here, including failures; the outcome shows only in sawOk
        // and the output.
        EXPECT_EQ(tool.run(), 0);
        r.called = tool.called;
        r.ok = tool.sawOk;
        r.dbName = tool.parameters().dbName;
        r.accessions = tool.parameters().accessions.size();
    }
    // open_memstream sets buf and len to the final contents only on fflush or fclose, so both
    // streams are closed before output is copied.
    std::fclose(in);
    std::fclose(out);
    r.output.assign(buf, len);
    std::free(buf);
    return r;
}

// Builds one form-data part for boundary B, the boundary set in CONTENT_TYPE by the fixture;
// callers end the body with --B--.
std::string part(const std::string& name, const std::string& value) {
    return "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// The CGI content-type header and blank line come before the shared document head.
const std::string kSeqHead = std::string("Content-type: text/xml\n\n") + tarvex_test::kSeqfetchResultsHead;

// Builds one error element at the writer's fixed indentation; the err_param line appears only when
// param is nonempty.
std::string seqError(int code, const std::string& description, const std::string& param = "",
                     const std::string& value = "") {
    std::string s = "    <bvsq:error code=\"" + std::to_string(code) + "\">\n      <bvsq:err_description>" +
                    description + "</bvsq:err_description>\n";
    if (!param.empty()) s += "      <bvsq:err_param name=\"" + param + "\">" + value + "</bvsq:err_param>\n";
    return s + "    </bvsq:error>\n";
}

// FakeTool kind 0 writes an empty all_proteins element with job -13, and the document is then
// closed.
const std::string kSeqTail =
    "  <bvsq:all_proteins jobid=\"-13\">\n  </bvsq:all_proteins>\n</bvsq:bv_seqfetch_out>\n";

}  // namespace

class PostRequestFrame : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("CONTENT_TYPE", std::string("multipart/form-data; boundary=B"));
        // nullopt leaves these variables absent unless a test sets them.
        env.set("CONTENT_LENGTH", std::nullopt);
        env.set("HTTP_COOKIE", std::nullopt);
        env.set("REMOTE_USER", std::nullopt);
        env.set("REMOTE_ADDR", std::string("127.0.0.1"));
    }
    // The frame publishes the Options it read as the process-wide ones.
    void TearDown() override { brenvik::resetGlobalOptions(); }
    // The frame switches the process-wide reporter to request mode.
    tarvex_test::ReporterSwitches switches;
    Environment env;
    FixtureInstall install{"post"};
};

// A zero CONTENT_LENGTH makes the frame skip the body, so the DB part is never parsed and all
// three errors share one list.
TEST_F(PostRequestFrame, ZeroLengthMissingDatabaseAndAccessionsTogether) {
    env.set("CONTENT_LENGTH", std::string("0"));
    PostRun r = runPost(install, 0, part("DB", "db") + "--B--\r\n");
    EXPECT_TRUE(r.called);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.dbName, "");  // the body was not read
    EXPECT_EQ(r.output, kSeqHead + "  <bvsq:all_errors>\n" +
                            seqError(270, "A POST-request is submitted with zero content length") +
                            seqError(463, "&apos;db&apos; parameter is missing") +
                            seqError(464, "&apos;accession&apos; parameter is missing") + "  </bvsq:all_errors>\n" +
                            kSeqTail);
    // Text that is not a number reads as zero too.
    env.set("CONTENT_LENGTH", std::string("abc"));
    EXPECT_NE(runPost(install, 0, "").output.find("code=\"270\""), std::string::npos);
}

// With no CONTENT_LENGTH, the taxonomy tool's message names bv-taxfetch, and its element and
// closing tag use the bvtx prefix.
TEST_F(PostRequestFrame, TaxonomyToolNamesItsOwnEmptyRequest) {
    PostRun r = runPost(install, 1, part("DB", "db") + "--B--\r\n");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.output.find("<bvtx:err_description>POST-request to bv-taxfetch is empty</bvtx:err_description>"),
              std::string::npos);
    EXPECT_NE(r.output.find("<bvtx:results jobid=\"-14\">"), std::string::npos);
    const std::string tail = "</bvtx:bv_taxfetch_out>\n";
    // substr would throw if the output were shorter than the tail.
    EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail);
}

// A configuration that does not parse stops the frame before it reads the body, yet the response
// still holds error 403 and the sequence tail.
TEST_F(PostRequestFrame, InvalidConfigurationIsNotReadFurther) {
        // The server's status page in place of the configuration.
    install.write("config/tarvex.dat", "<BODY><H1>Tarvex search status page</H1>\n");
    WorkingFolder cgi(install.cgiDir());
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    const std::string body = part("DB", "db") + part("ACCESSION", "\"P1\"") + "--B--\r\n";
    std::FILE* in = fmemopen(const_cast<char*>(body.data()), body.size(), "rb");
    bool ok = true;
    {
        FakeTool tool(0, out, in);
        tool.run();
        ok = tool.sawOk;
        EXPECT_EQ(tool.parameters().dbName, "");
    }
    // Position 0 shows that not one byte of the body was consumed.
    EXPECT_EQ(std::ftell(in), 0);
    std::fclose(in);
    std::fclose(out);
    const std::string output(buf, len);
    std::free(buf);
    EXPECT_FALSE(ok);
    EXPECT_NE(output.find("<bvsq:error code=\"403\">\n      <bvsq:err_description>Error while reading "
                          "tarvex.dat</bvsq:err_description>\n      <bvsq:err_param name=\"errstring\">"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(kSeqTail), std::string::npos);
}

// Two accessions separated by a space, the second carrying :0; a clean run adds nothing between
// head and tail.
TEST_F(PostRequestFrame, ValidRequestReachesTheToolWithItsParameters) {
    PostRun r = runPost(install, 0, part("DB", "SwissProt") + part("ACCESSION", "\"P1\" \"P2\":0") + "--B--\r\n");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.dbName, "SwissProt");
    EXPECT_EQ(r.accessions, 2u);
    EXPECT_EQ(r.output, kSeqHead + kSeqTail);
}

// With security on, a session ID that has no session file gives error 440 rather than a run with
// ok true.
TEST_F(PostRequestFrame, InvalidSessionIsRefusedWhenSecurityIsOn) {
    installSecuritySchema(install.configDir());
    PostRun r = runPost(install, 0, part("DB", "SwissProt") + part("SESSIONID", "nosuchsession") +
                                    part("ACCESSION", "\"P1\"") + "--B--\r\n",
                    true);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.output.find("<bvsq:error code=\"440\">\n      <bvsq:err_description>Invalid session or session "
                            "ID</bvsq:err_description>\n      <bvsq:err_param name=\"errstring\">"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(kSeqTail), std::string::npos);
}

namespace {

// Counts non-overlapping occurrences; what must be nonempty, since the search steps forward by its
// length.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

}  // namespace

// The remaining early failures: each gives a whole document that holds its
// error, one all_proteins element with the tool ID, and nothing else.
TEST_F(PostRequestFrame, EarlyFailuresAreWholeDocuments) {
    // A user who may search no database.
    installSecuritySchema(install.configDir());
    // The session is stored under the ID the body sends, so the session check passes and the
    // refusal comes from the database check, error 443 naming db SwissProt.
    writeSessionFile(install.sessionsDir(), "carol", userSession(8));
    PostRun notPermitted = runPost(install, 0,
                                   part("DB", "SwissProt") + part("SESSIONID", "carol") +
                                       part("ACCESSION", "\"P1\"") + "--B--\r\n",
                                   true);
    EXPECT_TRUE(notPermitted.called);
    EXPECT_FALSE(notPermitted.ok);
    EXPECT_EQ(notPermitted.output, kSeqHead + "  <bvsq:all_errors>\n" +
                                       seqError(443, "Not allowed to search the database", "db", "SwissProt") +
                                       "  </bvsq:all_errors>\n" + kSeqTail);

    // Exactly one tool element and one closing tag: the frame's error output adds no second tail
    // to the tool's.
    EXPECT_EQ(count(notPermitted.output, "<bvsq:all_proteins "), 1u);
    EXPECT_EQ(count(notPermitted.output, "</bvsq:bv_seqfetch_out>\n"), 1u);

    // A body that stops before its announced length; a length beyond the
    // 32-bit range shows as the largest kilobyte figure, never a wrapped one.
    const std::string body = part("DB", "SwissProt") + part("ACCESSION", "\"P1\"") + "--B--\r\n";
    const struct {
        std::string contentLength;
        const char* lengthKb;
    } shortCases[] = {{std::to_string(body.size() + 4096), "4"}, {"99999999999999999", "2147483647"}};
    for (const auto& c : shortCases) {
        SCOPED_TRACE(c.contentLength);
        env.set("CONTENT_LENGTH", c.contentLength);
        // The expected list holds bytesread 0 and then both missing-parameter errors, so a short
        // read leaves DB and ACCESSION unparsed.
        PostRun shortBody = runPost(install, 0, body);
        EXPECT_FALSE(shortBody.ok);
        EXPECT_EQ(shortBody.output,
                  kSeqHead + "  <bvsq:all_errors>\n    <bvsq:error code=\"54\">\n" +
                      "      <bvsq:err_description>Standard input stream error</bvsq:err_description>\n" +
                      "      <bvsq:err_param name=\"bytesread\">0</bvsq:err_param>\n" +
                      "      <bvsq:err_param name=\"lengthofdata\">" + c.lengthKb +
                      "</bvsq:err_param>\n    </bvsq:error>\n" + seqError(463, "&apos;db&apos; parameter is missing") +
                      seqError(464, "&apos;accession&apos; parameter is missing") + "  </bvsq:all_errors>\n" +
                      kSeqTail);
        EXPECT_EQ(count(shortBody.output, "<bvsq:all_proteins "), 1u);
        EXPECT_EQ(count(shortBody.output, "</bvsq:bv_seqfetch_out>\n"), 1u);
    }
}
