/*
 * Tests bv_XMLHelper and bv_SaxWriter against a temporary installation. The fixture copies the
 * shipped security schema into config/ and creates sessions/. Each test writes documents there,
 * parses them against brenvik::securitySchemaLocation(), and reads back what the helper recorded
 * in a bv_errs. Parses that might block on a FIFO or run out of memory go through parseInChild
 * instead. It forks, caps the child's address space, and reports the outcome and messages over a
 * pipe. Cases cover building and saving, value getters, schema and depth refusals, DOCTYPE refusal
 * in document and schema, read-only quick-read documents, and handles tied to their own document.
 */
#include "security/bv_xmlhelper.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/bv_errs.h"
#include "common/system_calls.h"
#include "pal/system_text.h"
#include "security/bv_saxwriter.h"
#include "security/bv_security_constants.h"
#include "security/bv_xmlquick.h"
#include "support/http_test_server.h"
#include "support/session_files.h"
#include "support/temp_dir.h"

using bvparser_internal::bv_SaxWriter;
using bvparser_internal::bv_XmlHandle;
using bvparser_internal::bv_XMLHelper;
using tarvex_test::readFile;
using tarvex_test::TempDir;
using tarvex_test::writeFile;

namespace {

// A session file in the plain written form, which the quick reader takes.
std::string plainSessionText() {
    // Later tests rely on the 20 given here: they expect userID 20 and userName "user20" when this
    // text is read back.
    return tarvex_test::sessionFileXml(tarvex_test::userSession(20, {{10, 10, {"SwissProt"}}}));
}

// An installation's config/ (with the shipped schema) beside sessions/.
class XmlHelperTest : public ::testing::Test {
protected:
    // Each test gets its own copy of the shipped schema, so a case may replace, remove or turn it
    // into a FIFO without touching the source tree.
    void SetUp() override {
        writeFile(dir.file("config/tarvex_security_1_0.xsd"),
                  readFile(std::string(TARVEX_SOURCE_DIR) + "/config/tarvex_security_1_0.xsd"));
        // The sessions/ folder must exist before any test writes into it, because saveFile is
        // expected to fail on a missing folder rather than create it.
        std::filesystem::create_directories(dir.file("sessions"));
    }
    // Every session path lies under sessions/, which is the prefix that error messages such as
    // "sessions/missing: ..." are matched against.
    std::string session(const std::string& name) { return dir.file("sessions/" + name); }
    std::string wrap(const std::string& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<bvs:security_session xmlns:bvs=\"" + brenvik::securityNamespaceURI() + "\">\n" + body +
               "</bvs:security_session>\n";
    }
    // Writes the content first and then parses from disk, so the helper's file reader and its
    // error positions are exercised, not an in-memory parse.
    bool parse(bv_XMLHelper& h, const std::string& name, const std::string& content) {
        writeFile(session(name), content);
        return h.parseFile(session(name), brenvik::securitySchemaLocation()).ok;
    }
    // Error indices run from 1 to getNumberOfErrors(); an empty part matches any message with the
    // given number.
    bool hasMessage(const brenvik::bv_errs& e, int number, const std::string& part = "") {
        for (int i = 1; i <= e.getNumberOfErrors(); ++i)
            if (e.getErrorNumber(i) == number && e.getErrorString(i).find(part) != std::string::npos) return true;
        return false;
    }
    TempDir dir{"xmlhelper"};
};

TEST_F(XmlHelperTest, BuildSaveParseValidateAndReadBack) {
    brenvik::bv_errs errs;
    {
        // The helper is scoped so it is destroyed before the file is read and before errs is
        // checked.
        bv_XMLHelper h(&errs, true, false);
        bv_XmlHandle root = h.createRootNS("security_session", brenvik::securityNamespaceURI(), "bvs",
                                             brenvik::securitySchemaLocation(), "1", "1");
        ASSERT_TRUE(root);
        bv_XmlHandle data = h.addChild(root, "bvs:session_data");
        // A non-ASCII UTF-8 sequence plus <, &, > and a quote must survive escaping on save and
        // unescaping on parse unchanged.
        h.setText(h.addChild(data, "bvs:fullUserName"), "J\xc3\xbcrgen <&> \"x\"");
        h.setInt(h.addChild(data, "bvs:userID"), -42);
        h.setBool(h.addChild(data, "bvs:verifyAddress"), true);
        h.addChild(data, "bvs:custom_parameters");
        bv_XmlHandle tasks = h.addChild(data, "bvs:permitted_tasks");
        bv_XmlHandle task = h.addChild(tasks, "bvs:task");
        // The precision argument 6 shows up in the saved text as "2.500000", which the check below
        // expects.
        h.setDouble(h.addChild(task, "bvs:type"), 2.5, 6);
        // The value is beyond the 32-bit range, so only the 64-bit setter and getter can
        // round-trip it.
        h.setInt64(h.addChild(task, "bvs:task_id"), -9000000000LL);
        ASSERT_TRUE(h.saveFile(session("s1")));
    }
    ASSERT_TRUE(errs.isValid()) << errs.getLastErrorString();
    std::string text = readFile(session("s1"));
    // The saved file is expected to use CRLF line ends.
    EXPECT_NE(text.find("\r\n"), std::string::npos);
    EXPECT_NE(text.find("<bvs:type>2.500000</bvs:type>"), std::string::npos) << text;
    EXPECT_NE(text.find("majorVersion=\"1\""), std::string::npos);
    EXPECT_NE(text.find("xsi:schemaLocation=\"" + brenvik::securitySchemaLocation() + "\""), std::string::npos);
    // Nothing but the saved file is left in the folder.
    int files = 0;
    // Any temporary file left beside the saved one would raise the count above 1.
    for (auto& entry : std::filesystem::directory_iterator(dir.file("sessions"))) (void)entry, ++files;
    EXPECT_EQ(files, 1);

    // A new helper on the same errs reads the file back, so nothing from the building helper can
    // be reused.
    bv_XMLHelper h(&errs, true, false);
    ASSERT_TRUE(h.parseFile(session("s1"), brenvik::securitySchemaLocation())) << errs.getLastErrorString();
    bv_XmlHandle root = h.getRootElement();
    ASSERT_TRUE(root);
    bv_XmlHandle data = h.getChildElement(root, "bvs:session_data", 0);
    ASSERT_TRUE(data);
    EXPECT_EQ(h.getString(h.getChildElement(data, "bvs:fullUserName", 0)), "J\xc3\xbcrgen <&> \"x\"");
    EXPECT_EQ(h.getInt(h.getChildElement(data, "bvs:userID", 0)), -42);
    EXPECT_TRUE(h.getBool(h.getChildElement(data, "bvs:verifyAddress", 0)));
    bv_XmlHandle task = h.getChildElement(h.getChildElement(data, "bvs:permitted_tasks", 0), "bvs:task", 0);
    EXPECT_EQ(h.getInt64(h.getChildElement(task, "bvs:task_id", 0)), -9000000000LL);
    // Five children were added under session_data: fullUserName, userID, verifyAddress,
    // custom_parameters and permitted_tasks. An empty name counts all of them.
    EXPECT_EQ(h.countChildElements(data, ""), 5);
    EXPECT_EQ(h.getEncoding(), "UTF-8");
    EXPECT_TRUE(h.isOK());
}

TEST_F(XmlHelperTest, SchemaViolationsAreRecordedWithTheirPosition) {
    brenvik::bv_errs errs;
    bv_XMLHelper h(&errs, true, false);
    EXPECT_FALSE(parse(h, "bad",
                       wrap("<bvs:session_data>\n  <bvs:nonsense>1</bvs:nonsense>\n</bvs:session_data>\n")));
    EXPECT_FALSE(h.isOK());
    ASSERT_GE(errs.getNumberOfErrors(), 1);
    EXPECT_EQ(errs.getErrorNumber(1), 2049);
    std::string text = errs.getErrorString(1);
    EXPECT_NE(text.find(session("bad") + ": line 4, col "), std::string::npos) << text;
    EXPECT_NE(text.find(" - "), std::string::npos) << text;

    brenvik::bv_errs errs2;
    bv_XMLHelper h2(&errs2, true, false);
    // A document that is not well-formed fails with the same number, 2049, as one the schema
    // rejects.
    EXPECT_FALSE(parse(h2, "malformed", "<bvs:security_session><unclosed>"));
    EXPECT_TRUE(hasMessage(errs2, 2049));
}

// Whole numbers are read as a stream reads them: white space and a sign
// first, digits up to the first other character, 0 when nothing is read or
// the value does not fit.
TEST_F(XmlHelperTest, Int64Values) {
    // Each case pairs text with the value getInt64 should return. Overflow in either direction, a
    // lone sign, a sign followed by a space, hex and empty text all give 0.
    const struct {
        const char* text;
        int64_t value;
    } cases[] = {{"42", 42},
                 {" \t\n 42", 42},
                 {"+42", 42},
                 {"-42", -42},
                 {"0042abc", 42},
                 {"12 34", 12},
                 {"9223372036854775807", INT64_MAX},
                 {"-9223372036854775808", INT64_MIN},
                 {"9223372036854775808", 0},
                 {"-99999999999999999999", 0},
                 {"- 5", 0},
                 {"+", 0},
                 {"0x10", 0},
                 {"x1", 0},
                 {"", 0}};
    // One userID element per case, in table order, so the n-th userID read below belongs to the
    // n-th case.
    std::string body = "<bvs:session_data>";
    for (const auto& c : cases) body += std::string("<bvs:userID>") + c.text + "</bvs:userID>";
    body += "</bvs:session_data>";
    brenvik::bv_errs errs;
    bv_XMLHelper h(&errs, true, false);
    // Such a document still passes the schema, so what the getter returns depends only on its own
    // reading of the text.
    ASSERT_TRUE(parse(h, "numbers", wrap(body))) << errs.getLastErrorString();
    bv_XmlHandle data = h.getChildElement(h.getRootElement(), "bvs:session_data", 0);
    ASSERT_TRUE(data);
    int index = 0;
    for (const auto& c : cases) {
        // Each index selects the case's own element; a missing one stops the loop, since the
        // remaining indices would then be misaligned.
        bv_XmlHandle e = h.getChildElement(data, "bvs:userID", index++);
        ASSERT_TRUE(e) << c.text;
        EXPECT_EQ(h.getInt64(e), c.value) << c.text;
    }
}

TEST_F(XmlHelperTest, NavigationAndValueGetters) {
    brenvik::bv_errs errs;
    bv_XMLHelper h(&errs, true, false);
    ASSERT_TRUE(parse(h, "nav",
                      wrap("<bvs:session_data><bvs:userName>YES</bvs:userName><bvs:userID>1</bvs:userID>"
                           "<bvs:userType>on</bvs:userType><bvs:timeout></bvs:timeout>"
                           "<bvs:lastAccessed> 0.1xyz</bvs:lastAccessed><bvs:ipAddress>99999999999</bvs:ipAddress>"
                           "</bvs:session_data>")))
        << errs.getLastErrorString();
    bv_XmlHandle data = h.getChildElement(h.getRootElement(), "bvs:session_data", 0);
    ASSERT_TRUE(data);
    auto child = [&](const char* n) { return h.getChildElement(data, n, 0); };
    // getBool is expected to give true for "YES" and "1" and false for "on" and empty text.
    EXPECT_TRUE(h.getBool(child("bvs:userName")));
    EXPECT_TRUE(h.getBool(child("bvs:userID")));
    EXPECT_FALSE(h.getBool(child("bvs:userType")));
    EXPECT_FALSE(h.getBool(child("bvs:timeout")));
    EXPECT_EQ(h.getInt(child("bvs:timeout")), 0);
    EXPECT_EQ(h.getInt(child("bvs:userType")), 0);
    // getInt clamps this value to INT32_MAX, while getInt64 returns it whole. This differs from
    // the 0 that getInt64 gives for text past its own range.
    EXPECT_EQ(h.getInt(child("bvs:ipAddress")), INT32_MAX);
    EXPECT_EQ(h.getInt64(child("bvs:ipAddress")), 99999999999LL);
    // Text with leading space and trailing letters is read up to the letters. The expected value
    // is 0.1 at float precision, widened to double.
    EXPECT_EQ(h.getDouble(child("bvs:lastAccessed")), static_cast<double>(0.1f));
    EXPECT_EQ(h.getInt64(child("bvs:userType")), 0);
    ASSERT_TRUE(errs.isValid());

    // An empty handle gives -1 and no element, and records nothing in errs.
    EXPECT_EQ(h.countChildElements(bv_XmlHandle(), "x"), -1);
    EXPECT_FALSE(h.getChildElement(bv_XmlHandle(), "x", 0));
    EXPECT_EQ(errs.getNumberOfErrors(), 0);
    // hasChildElement only asks, so a missing second userID records nothing. getChildElement
    // records 2055 with the name in its message.
    EXPECT_FALSE(h.hasChildElement(data, "bvs:userID", 1));
    EXPECT_EQ(errs.getNumberOfErrors(), 0);
    EXPECT_FALSE(h.getChildElement(data, "bvs:userID", 1));
    EXPECT_EQ(errs.getLastError(), 2055);
    EXPECT_EQ(errs.getLastErrorString(), "Cannot find bvs:userID element");
    // The prefix is part of the name.
    EXPECT_FALSE(h.hasChildElement(data, "userID", 0));
}

TEST_F(XmlHelperTest, RootOfNothingIsRecorded) {
    brenvik::bv_errs errs;
    bv_XMLHelper h(&errs, true, false);
    // A helper that has neither parsed nor built anything has no root, and asking for one records
    // 2050.
    EXPECT_FALSE(h.getRootElement());
    EXPECT_EQ(errs.getLastError(), 2050);
}

TEST_F(XmlHelperTest, HostileDocumentsReadNothingOutside) {
    // The secret file's text must never appear in a message or in an element's text, whichever
    // case reads it.
    writeFile(dir.file("secret.txt"), "TOPSECRET");
    struct Case {
        const char* what;
        std::string content;
    };
    const std::string ns = brenvik::securityNamespaceURI();
    const Case cases[] = {
        {"external entity",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE bvs:security_session [<!ENTITY x SYSTEM \"file://" +
             dir.file("secret.txt") + "\">]>\n<bvs:security_session xmlns:bvs=\"" + ns +
             "\"><bvs:session_data><bvs:userName>&x;</bvs:userName></bvs:session_data></bvs:security_session>"},
        {"external DTD",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/evil.dtd\">\n<bvs:security_session "
         "xmlns:bvs=\"" + ns + "\"/>"},
        {"entity expansion",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
         "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>\n<bvs:security_session xmlns:bvs=\"" + ns +
             "\"><bvs:session_data><bvs:userName>&e;&e;&e;</bvs:userName></bvs:session_data></bvs:security_session>"},
        {"foreign schema",
         "<?xml version=\"1.0\"?>\n<r xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:noNamespaceSchemaLocation=\"http://127.0.0.1:9/evil.xsd\"/>"},
    };
    // Each case only requires failure. Where a root was still produced, any userName it holds must
    // not carry the secret.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        brenvik::bv_errs errs;
        bv_XMLHelper h(&errs, true, false);
        writeFile(session("hostile"), c.content);
        EXPECT_FALSE(h.parseFile(session("hostile"), brenvik::securitySchemaLocation()));
        EXPECT_FALSE(errs.isValid());
        for (int i = 1; i <= errs.getNumberOfErrors(); ++i)
            EXPECT_EQ(errs.getErrorString(i).find("TOPSECRET"), std::string::npos);
        bv_XmlHandle root = h.getRootElement();
        if (root) {
            bv_XmlHandle data = h.getChildElement(root, "bvs:session_data", 0);
            bv_XmlHandle user = data ? h.getChildElement(data, "bvs:userName", 0) : bv_XmlHandle();
            if (user) {
                EXPECT_EQ(h.getString(user).find("TOPSECRET"), std::string::npos);
            }
        }
    }
}

TEST_F(XmlHelperTest, NothingIsFetchedOverTheNetwork) {
    // The server serves an entity declaration on any request. Its request log is the evidence
    // checked at the end that nothing was fetched.
    tarvex_test::HttpTestServer server([](const tarvex_test::HttpRequest&) {
        return tarvex_test::httpReply(200, "OK", "<!ENTITY x \"FETCHED\">");
    });
    const std::string remote = server.baseUrl() + "/evil";
    const std::string ns = brenvik::securityNamespaceURI();
    // The four documents point at the server from an external DTD, an external entity, a namespace
    // schemaLocation and a no-namespace schemaLocation.
    const std::string documents[] = {
        "<?xml version=\"1.0\"?>\n<!DOCTYPE bvs:security_session SYSTEM \"" + remote + ".dtd\">\n"
        "<bvs:security_session xmlns:bvs=\"" + ns + "\"/>",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY x SYSTEM \"" + remote + ".txt\">]>\n"
        "<bvs:security_session xmlns:bvs=\"" + ns + "\"><bvs:session_data><bvs:userName>&x;</bvs:userName>"
        "</bvs:session_data></bvs:security_session>",
        "<?xml version=\"1.0\"?>\n<bvs:security_session xmlns:bvs=\"" + ns + "\" xmlns:o=\"urn:other\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"urn:other " + remote +
            ".xsd\"><o:x/></bvs:security_session>",
        "<?xml version=\"1.0\"?>\n<r xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:noNamespaceSchemaLocation=\"" + remote + ".xsd\"/>",
    };
    for (const std::string& content : documents) {
        SCOPED_TRACE(content);
        brenvik::bv_errs errs;
        bv_XMLHelper h(&errs, true, false);
        EXPECT_FALSE(parse(h, "remote", content));
        // The schema named by the caller is still the one that validates.
        EXPECT_FALSE(errs.isValid());
    }
    // An empty log means none of the four parses opened a connection, whatever error each one
    // reported.
    EXPECT_TRUE(server.requests().empty());
}

// A parse in a child process: a read that blocks, or memory that runs out,
// ends the child instead of the test. The child may map 256 MiB beyond what
// it has at the start, some 50 times what the largest parse here needs.
struct ChildParse {
    // Set only when the child exited with status 0 and wrote something. A kill by the alarm or a
    // crash leaves it false.
    bool finished = false;  // neither killed nor crashed
    bool ok = false;
    // The outcome character and its newline are stripped, leaving one "number text" line per
    // recorded error.
    std::string messages;  // "number text" a line
};

// The forked child inherits this process's memory, including any hooked system calls and the test
// folder. Only the pipe carries its result back.
ChildParse parseInChild(const std::string& path) {
    int out[2];
    // Without a pipe nothing can be reported, so the default result (finished false) is returned.
    if (::pipe(out) != 0) return {};
    const pid_t pid = ::fork();
    // In the child, the read end is closed so the parent sees end-of-file once the child's write
    // end closes on exit.
    if (pid == 0) {
        ::close(out[0]);
        ::alarm(60);
#if !defined(__SANITIZE_ADDRESS__)
        // VmSize is given in kB, so vmKb holds the child's current address space in KiB.
        std::ifstream status("/proc/self/status");
        long long vmKb = 0;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0) vmKb = std::stoll(line.substr(7));
        struct rlimit limit;
        ::getrlimit(RLIMIT_AS, &limit);
        // (256 << 10) is 262,144 KiB, or 256 MiB. For example, a VmSize of 100,000 kB gives a
        // limit of (100,000 + 262,144) × 1024 bytes.
        limit.rlim_cur = static_cast<rlim_t>(vmKb + (256 << 10)) * 1024;
        ::setrlimit(RLIMIT_AS, &limit);
#endif
        std::string text;
        {
            brenvik::bv_errs errs;
            bv_XMLHelper h(&errs, true, false);
            // The helper and errs live in an inner scope so that their destruction, and anything
            // it records, happens before the text is sent.
            text = h.parseFile(path, brenvik::securitySchemaLocation()).ok ? "1" : "0";
            for (int i = 1; i <= errs.getNumberOfErrors(); ++i)
                text += "\n" + std::to_string(errs.getErrorNumber(i)) + " " + errs.getErrorString(i);
        }
        // write may accept part of the buffer, so the loop resumes at the offset. A failed write
        // exits with 1, which the parent counts as unfinished.
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t n = ::write(out[1], text.data() + at, text.size() - at);
            if (n <= 0) ::_exit(1);
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    // Reads until end-of-file, which comes when the child's write end closes at exit or on being
    // killed.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = -1;
    // Waiting reaps the child. If fork failed, status stays -1 and finished stays false.
    if (pid > 0) ::waitpid(pid, &status, 0);
    ChildParse result;
    // A child killed by the 60-second alarm or by a signal is not WIFEXITED, so finished is false.
    result.finished = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !text.empty();
    result.ok = result.finished && text[0] == '1';
    // Text is "1" or "0", then a newline and message lines. substr(2) drops the outcome and its
    // newline; text with no messages gives an empty string.
    result.messages = text.size() > 2 ? text.substr(2) : std::string();
    return result;
}

// Neither a session nor the options file ever carries a DOCTYPE, and the
// schema neither: one is refused where it stands, so no entity of it is
// expanded (an entity used a thousand times held a thousand copies of its
// text, however the expansions were counted), no element comes out of one
// past the nesting the depth scan saw, and no file it names is opened. The
// schema is read as the document is: a file in config/ is no more trusted
// than one in sessions/, and its own parse took DOCTYPEs, loaded its
// entities from disk and waited on a FIFO.
TEST_F(XmlHelperTest, DoctypesAreRefusedInTheDocumentAndInTheSchema) {
    const std::string secret = dir.file("secret.txt");
    writeFile(secret, "TOPSECRET");
    // Opening a FIFO for reading blocks until a writer appears. Any case that reads it stalls
    // until the child's alarm ends it.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const std::string fifo = dir.file("fifo");
    const std::string ns = brenvik::securityNamespaceURI();
    const std::string shipped = readFile(std::string(TARVEX_SOURCE_DIR) + "/config/tarvex_security_1_0.xsd");
    const std::string schemaFile = dir.file("config/tarvex_security_1_0.xsd");
    auto withDoctype = [&](const std::string& doctype, const std::string& user) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doctype + "\n<bvs:security_session xmlns:bvs=\"" + ns +
               "\"><bvs:session_data><bvs:userName>" + user + "</bvs:userName></bvs:session_data>"
               "</bvs:security_session>\n";
    };
    // The shipped schema with a DOCTYPE before its root and text of its
    // entities in an annotation.
    const std::string schemaBody = shipped.substr(shipped.find("<xs:schema"));
    auto schemaWith = [&](const std::string& doctype, const std::string& annotation) {
        std::string body = schemaBody;
        // The annotation goes just before the first xs:attributeGroup, which the shipped schema is
        // assumed to contain. Otherwise find returns npos and insert throws.
        body.insert(body.find("<xs:attributeGroup"), annotation);
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doctype + "\n" + body;
    };
    const std::string annotated = "<xs:annotation><xs:documentation>%s</xs:documentation></xs:annotation>";
    // Substitutes the text for the "%s" placeholder, giving one xs:annotation element.
    auto documentation = [&](const std::string& text) {
        std::string a = annotated;
        return a.replace(a.find("%s"), 2, text);
    };
    // 64 KiB of text used 900 times: 57 MB of text from a file of 66 KB.
    const std::string bigEntity = "<!ENTITY a \"" + std::string(64 << 10, 'a') + "\">";
    std::string bigUses;
    for (int i = 0; i < 900; ++i) bigUses += "&a;";
    // Ten to the ninth power characters from nine declarations.
    std::string laughs = "<!ENTITY l0 \"aaaaaaaaaa\">";
    for (int i = 1; i <= 8; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    // Thirty levels of elements from entities that each open one.
    std::string opening;
    // Each e_i wraps a userName around a reference to e_(i+1), and e30 ends the chain with "u".
    // Expanding e0 would nest 30 userName elements inside the outer one.
    for (int i = 0; i < 30; ++i)
        opening += "<!ENTITY e" + std::to_string(i) + " \"<bvs:userName>&e" + std::to_string(i + 1) + ";</bvs:userName>\">";
    opening += "<!ENTITY e30 \"u\">";
    const std::string atTheDoctype = session("s") + ": line 2, col ";
    const std::string atTheSchemasDoctype = schemaFile + ": line 2, col ";

    const struct {
        const char* what;
        std::string document;
        std::string schema;  // "" for the shipped one
        bool schemaIsFifo;
        bool parses;
        std::string message;  // a part of a 2049 message when refused
    } cases[] = {
        {"the shipped schema", withDoctype("", "u"), "", false, true, ""},
        {"a DOCTYPE alone", withDoctype("<!DOCTYPE bvs:security_session>", "u"), "", false, false, atTheDoctype},
        {"an internal entity", withDoctype("<!DOCTYPE bvs:security_session [<!ENTITY a \"u\">]>", "&a;"), "", false,
         false, atTheDoctype},
        {"an entity of 64 KiB used 900 times",
         withDoctype("<!DOCTYPE bvs:security_session [" + bigEntity + "]>", bigUses), "", false, false, atTheDoctype},
        {"entities that open elements, 30 deep",
         withDoctype("<!DOCTYPE bvs:security_session [" + opening + "]>", "&e0;"), "", false, false, atTheDoctype},
        {"an external entity naming a local file",
         withDoctype("<!DOCTYPE bvs:security_session [<!ENTITY x SYSTEM \"" + secret + "\">]>", "&x;"), "", false,
         false, atTheDoctype},
        {"an external DTD naming a local file",
         withDoctype("<!DOCTYPE bvs:security_session SYSTEM \"" + secret + "\">", "u"), "", false, false,
         atTheDoctype},
        {"a parameter entity naming a FIFO",
         withDoctype("<!DOCTYPE bvs:security_session [<!ENTITY % p SYSTEM \"" + fifo + "\"> %p;]>", "u"), "",
         false, false, atTheDoctype},
        {"the schema a FIFO", withDoctype("", "u"), "", true, false, schemaFile + ": Not a regular file"},
        {"the schema with a DOCTYPE alone", withDoctype("", "u"), schemaWith("<!DOCTYPE xs:schema>", ""), false,
         false, atTheSchemasDoctype},
        {"the schema with an external entity naming a local file", withDoctype("", "u"),
         schemaWith("<!DOCTYPE xs:schema [<!ENTITY x SYSTEM \"" + secret + "\">]>", documentation("&x;")), false,
         false, atTheSchemasDoctype},
        {"the schema with an external DTD naming a FIFO", withDoctype("", "u"),
         schemaWith("<!DOCTYPE xs:schema SYSTEM \"" + fifo + "\">", ""), false, false, atTheSchemasDoctype},
        {"the schema with an external entity naming a FIFO", withDoctype("", "u"),
         schemaWith("<!DOCTYPE xs:schema [<!ENTITY x SYSTEM \"" + fifo + "\">]>", documentation("&x;")), false,
         false, atTheSchemasDoctype},
        {"the schema with entities of 10^9 characters", withDoctype("", "u"),
         schemaWith("<!DOCTYPE xs:schema [" + laughs + "]>", documentation("&l8;")), false, false,
         atTheSchemasDoctype},
        {"the schema with an entity of 64 KiB used 900 times", withDoctype("", "u"),
         schemaWith("<!DOCTYPE xs:schema [" + bigEntity + "]>", documentation(bigUses)), false, false,
         atTheSchemasDoctype},
        {"the schema including a FIFO: left unread as before", withDoctype("", "u"),
         schemaWith("", "<xs:include schemaLocation=\"" + fifo + "\"/>"), false, true, ""},
    };
    // Whoever opens the secret file, the watch sees it.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The deleter closes the inotify descriptor on every exit from the test, including an ASSERT
    // returning early.
    const std::unique_ptr<const int, void (*)(const int*)> closeWatch(&watch, [](const int* fd) { ::close(*fd); });
    ASSERT_GE(::inotify_add_watch(watch, secret.c_str(), IN_OPEN), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The schema is removed before each case because the FIFO case leaves a FIFO that
        // writeFile could not replace with content.
        std::filesystem::remove(schemaFile);
        if (c.schemaIsFifo) {
            ASSERT_EQ(::mkfifo(schemaFile.c_str(), 0600), 0);
        } else {
            writeFile(schemaFile, c.schema.empty() ? shipped : c.schema);
        }
        writeFile(session("s"), c.document);
        // Parses run in the child because several cases would block on the FIFO or expand entities
        // beyond the address-space cap.
        const ChildParse parsed = parseInChild(session("s"));
        EXPECT_TRUE(parsed.finished) << "the parse waited on a FIFO, ran out of memory or crashed";
        if (!parsed.finished) continue;
        EXPECT_EQ(parsed.ok, c.parses) << parsed.messages;
        // A 2056 message may stand first, just after the outcome line, or after a newline. Both
        // positions are checked so that no case ends in an out-of-memory failure.
        EXPECT_EQ(parsed.messages.find("\n2056 "), std::string::npos) << parsed.messages;
        EXPECT_NE(parsed.messages.rfind("2056 ", 0), 0u) << parsed.messages;
        if (!c.parses) {
            // When refused, the message must name the line of the offending DOCTYPE (or the FIFO
            // cause), which shows where the refusal happened.
            EXPECT_NE(parsed.messages.find(c.message), std::string::npos) << parsed.messages;
        }
        EXPECT_EQ(parsed.messages.find("TOPSECRET"), std::string::npos);
        char events[4096];
        // The watch is non-blocking, so read returns -1 when no open was queued. Any positive
        // count means the secret file was opened during this case.
        EXPECT_LE(::read(watch, events, sizeof events), 0) << "the secret file was opened";
    }
    // The schema is restored for later tests in this fixture instance, since the last case left a
    // modified one.
    std::filesystem::remove(schemaFile);
    writeFile(schemaFile, shipped);
}

// Opens of the schema fail as for a file the run may not read (as root,
// no mode bit keeps a file from the tests).
struct UnreadableSchema {
    // The replacement lambdas capture nothing, so they reach the saved call table through this
    // static member.
    static inline SystemCalls real;
    static bool isSchema(const char* path) {
        const std::string name = path;
        // 23 is the length of "tarvex_security_1_0.xsd". Only a path ending in that name is
        // refused, so every other open goes through.
        return name.size() >= 23 && name.compare(name.size() - 23, 23, "tarvex_security_1_0.xsd") == 0;
    }
    UnreadableSchema() {
        real = systemCalls();
        systemCalls().open = [](const char* path, int flags, mode_t mode) {
            // The comma expression sets errno and then returns -1, as a refused open does.
            if (isSchema(path)) return errno = EACCES, -1;
            return real.open(path, flags, mode);
        };
        systemCalls().openat = [](int folder, const char* path, int flags, mode_t mode) {
            if (isSchema(path)) return errno = EACCES, -1;
            return real.openat(folder, path, flags, mode);
        };
    }
    // Restoring the saved table ends the hook when the object leaves scope.
    ~UnreadableSchema() { systemCalls() = real; }
    // Copying is deleted so that only one destructor restores the table, and a copy cannot restore
    // it a second time.
    UnreadableSchema(const UnreadableSchema&) = delete;
    UnreadableSchema& operator=(const UnreadableSchema&) = delete;
};

// A schema that cannot be read as a security file is (a FIFO, a folder, a
// file the run may not read, one too large) is named with its own cause, as
// a missing one is: not as a document the schema does not allow. A link to
// the schema is followed, as config/ may be laid out with links.
TEST_F(XmlHelperTest, AnUnreadableSchemaIsNamedWithItsCause) {
    const std::string shipped = readFile(std::string(TARVEX_SOURCE_DIR) + "/config/tarvex_security_1_0.xsd");
    const std::string schemaFile = dir.file("config/tarvex_security_1_0.xsd");
    writeFile(dir.file("elsewhere/schema.xsd"), shipped);
    writeFile(session("s"), plainSessionText());
    // Every refused case expects exactly one message, this prefix plus the system's cause text.
    // The parent compares the whole messages string.
    const std::string failure = "2049 XML library failure with error: " + schemaFile + ": ";
    const struct {
        const char* what;
        std::function<void()> plant;
        std::string messages;  // "" when the session parses
    } cases[] = {
        {"the shipped schema", [&] { writeFile(schemaFile, shipped); }, ""},
        {"a link to the schema",
         [&] { std::filesystem::create_symlink(dir.file("elsewhere/schema.xsd"), schemaFile); }, ""},
        {"missing", [] {}, failure + "No such file or directory"},
        {"a link to nothing", [&] { std::filesystem::create_symlink(dir.file("nothing.xsd"), schemaFile); },
         failure + "No such file or directory"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(schemaFile.c_str(), 0600), 0); }, failure + "Not a regular file"},
        {"a folder", [&] { std::filesystem::create_directories(schemaFile); }, failure + "Is a directory"},
        {"over 4 MiB", [&] { writeFile(schemaFile, shipped + std::string((4 << 20) - shipped.size() + 1, ' ')); },
         failure + "File too large"},
        {"holding a NUL byte", [&] { writeFile(schemaFile, shipped + std::string(1, '\0')); },
         failure + "File contains a NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all clears a folder, FIFO, link or file from the previous case before the next
        // one is planted.
        std::filesystem::remove_all(schemaFile);
        c.plant();
        // Run in a child so that a schema read that blocks on the FIFO ends by the alarm instead
        // of hanging the test.
        const ChildParse parsed = parseInChild(session("s"));
        ASSERT_TRUE(parsed.finished) << "the parse waited on a FIFO or crashed";
        EXPECT_EQ(parsed.ok, c.messages.empty()) << parsed.messages;
        EXPECT_EQ(parsed.messages, c.messages);
    }
    // Restores the shipped schema before the permission case, so only the hooked open can make it
    // unreadable.
    std::filesystem::remove_all(schemaFile);
    writeFile(schemaFile, shipped);
    {
        SCOPED_TRACE("a schema the run may not read");
        // The hook is installed in this process before forking, so the child inherits the replaced
        // open and openat.
        const UnreadableSchema unreadable;
        const ChildParse parsed = parseInChild(session("s"));
        ASSERT_TRUE(parsed.finished);
        EXPECT_FALSE(parsed.ok);
        EXPECT_EQ(parsed.messages, failure + "Permission denied");
    }
}

TEST_F(XmlHelperTest, ManyCharacterReferencesAreNoExpansionAttack) {
    std::string value;
    // 5000 repetitions of three references, each decoding to one character, give 15,000
    // characters. Character references may be used freely, unlike entity expansion.
    for (int i = 0; i < 5000; ++i) value += "&amp;&lt;&#65;";
    brenvik::bv_errs errs;
    bv_XMLHelper h(&errs, true, false);
    ASSERT_TRUE(parse(h, "big", wrap("<bvs:session_data><bvs:userName>" + value +
                                     "</bvs:userName></bvs:session_data>")))
        << errs.getLastErrorString();
    bv_XmlHandle data = h.getChildElement(h.getRootElement(), "bvs:session_data", 0);
    EXPECT_EQ(h.getString(h.getChildElement(data, "bvs:userName", 0)).size(), 15000u);
}

TEST_F(XmlHelperTest, FailedSaveLeavesNoFile) {
    brenvik::bv_errs errs;
    bv_XMLHelper h(&errs, true, false);
    h.createRootNS("security_session", brenvik::securityNamespaceURI(), "bvs", "", "1", "1");
    const bvparser_internal::bv_XmlFileResult saved = h.saveFile(dir.file("missing/folder/s"));
    EXPECT_FALSE(saved);
    // The system's code for the missing folder is reported in the result, alongside the error
    // recorded in errs.
    EXPECT_EQ(saved.systemError, static_cast<uint32_t>(ENOENT));
    EXPECT_FALSE(errs.isValid());
    // The save must not create the missing folders on its way to failing.
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

// A failed parse names the system's code when the file could not be opened,
// and none when it was read but is not usable (in either reader). A link in
// the file's last component cannot be opened unless links are followed, in
// either reader; a planted FIFO ends the parse instead of stopping it.
TEST_F(XmlHelperTest, ParseResultsTellAFileNotOpenedFromAFileNotUsable) {
    writeFile(session("plain"), plainSessionText());
    // A comment leaves the file to the module.
    std::string moduleForm = plainSessionText();
    // The comment goes before the first "<bvs:" element, that is, after the declaration and before
    // the root.
    moduleForm.insert(moduleForm.find("<bvs:"), "<!-- module -->\r\n");
    writeFile(session("module"), moduleForm);
    writeFile(session("malformed"), "<bvs:security_session><unclosed>");
    writeFile(session("invalid"), wrap("<bvs:session_data><bvs:colour>red</bvs:colour></bvs:session_data>\n"));
    // The link targets are relative, so they resolve inside sessions/ beside the files they name.
    ASSERT_EQ(::symlink("plain", session("link-to-plain").c_str()), 0);
    ASSERT_EQ(::symlink("module", session("link-to-module").c_str()), 0);
    ASSERT_EQ(::mkfifo(session("fifo").c_str(), 0600), 0);
    const struct {
        const char* file;
        bool followLink;
        bool ok;
        uint32_t systemError;
        const char* message;  // part of the last error when not ok
    } cases[] = {
        {"plain", false, true, 0, ""},
        {"module", false, true, 0, ""},
        {"malformed", false, false, 0, "sessions/malformed: line 1"},
        {"invalid", false, false, 0, "sessions/invalid: line 3"},
        {"missing", false, false, static_cast<uint32_t>(ENOENT), "sessions/missing: No such file or directory"},
        {"link-to-plain", false, false, NARROW_CHAR_PAL::kErrorFileIsLink, "link-to-plain: A symbolic link where"},
        {"link-to-module", false, false, NARROW_CHAR_PAL::kErrorFileIsLink, "link-to-module: A symbolic link where"},
        {"link-to-plain", true, true, 0, ""},
        {"link-to-module", true, true, 0, ""},
        {"fifo", false, false, NARROW_CHAR_PAL::kErrorFileNotRegular, "sessions/fifo: Not a regular file"},
    };
    // Every case uses a fresh errs and helper, so isValid reflects only that one parse.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.followLink ? " (links followed)" : ""));
        brenvik::bv_errs errs;
        bv_XMLHelper h(&errs, true, false);
        const bvparser_internal::bv_XmlFileResult parsed =
            h.parseFile(session(c.file), brenvik::securitySchemaLocation(), c.followLink);
        EXPECT_EQ(parsed.ok, c.ok);
        // systemError is 0 when the file was opened but is malformed or invalid. It holds the code
        // when the open itself failed, such as ENOENT or the link and FIFO refusals.
        EXPECT_EQ(parsed.systemError, c.systemError);
        EXPECT_EQ(errs.isValid(), c.ok) << errs.getLastErrorString();
        if (!c.ok) {
            EXPECT_NE(errs.getLastErrorString().find(c.message), std::string::npos) << errs.getLastErrorString();
        } else {
            bv_XmlHandle data = h.getChildElement(h.getRootElement(), "bvs:session_data", 0);
            // A successful parse, whether direct or through a followed link, must produce the
            // session with userID 20.
            EXPECT_EQ(h.getInt(h.getChildElement(data, "bvs:userID", 0)), 20) << errs.getLastErrorString();
        }
    }
}

TEST_F(XmlHelperTest, HelpersShareOneInitialisation) {
    // Overlapping lifetimes, then a fresh start after the last one ended.
    for (int round = 0; round < 2; ++round) {
        brenvik::bv_errs errs;
        auto a = std::make_unique<bv_XMLHelper>(&errs, true, false);
        auto b = std::make_unique<bv_XMLHelper>(&errs, true, false);
        a.reset();
        // b must still work after a, created alongside it, has been destroyed.
        ASSERT_TRUE(b->createRoot("r", ""));
        EXPECT_TRUE(b->saveFile(dir.file("plain.xml")));
        b.reset();
        EXPECT_TRUE(errs.isValid()) << errs.getLastErrorString();
    }
    // Only the second round's file is left, since the same path is saved in both rounds.
    EXPECT_NE(readFile(dir.file("plain.xml")).find("<r/>"), std::string::npos);
}

TEST_F(XmlHelperTest, StreamingWriterWritesTheSameCalls) {
    brenvik::bv_errs errs;
    {
        bv_SaxWriter w(&errs);
        ASSERT_TRUE(w.open(dir.file("sax.xml")));
        bv_XmlHandle root = w.createRootNS("security_session", brenvik::securityNamespaceURI(), "bvs",
                                             brenvik::securitySchemaLocation(), "1", "1");
        bv_XmlHandle data = w.addChild(root, "bvs:session_data");
        w.setText(w.addChild(data, "bvs:userName"), "a<b");
        // With false as the last argument, the text check below expects this to be written as a
        // child element, <bvs:userID>7</bvs:userID>.
        w.setAttribute(data, "bvs:userID", "7", false);
        bv_XmlHandle list = w.addChild(data, "bvs:custom_parameters");
        // With true, the value lands in custom_parameters' start tag. The tag is still open
        // because nothing has been written inside it yet.
        w.setAttribute(list, "n", "v", true);
        w.addChild(data, "bvs:permitted_tasks");
        // Adding permitted_tasks closed custom_parameters, so this attribute can no longer be
        // written. The writer records 2049 and isOK turns false.
        w.setAttribute(list, "late", "v", true);  // its start tag is long closed
        EXPECT_FALSE(w.isOK());
        EXPECT_FALSE(w.close());
    }
    std::string text = readFile(dir.file("sax.xml"));
    EXPECT_NE(text.find("<bvs:userName>a&lt;b</bvs:userName>"), std::string::npos) << text;
    EXPECT_NE(text.find("<bvs:userID>7</bvs:userID>"), std::string::npos) << text;
    EXPECT_NE(text.find("<bvs:custom_parameters n=\"v\"/>"), std::string::npos) << text;
    // The refused attribute leaves no trace in the file.
    EXPECT_EQ(text.find("late"), std::string::npos);
    EXPECT_EQ(errs.getLastError(), 2049);
}

}  // namespace

namespace {

// A document the quick reader read is read-only: each edit and the save is
// refused (2049) and changes nothing, and its handles stay good for reading.
// A new root starts a document of the module, which takes edits.
TEST_F(XmlHelperTest, AQuickReadDocumentIsReadOnly) {
    // The direct quick read must succeed, which shows the plain form is what the helper's parse
    // below takes through the quick reader.
    writeFile(session("plain"), plainSessionText());
    ASSERT_NE(bvparser_internal::bv_XmlQuickDocument::read(session("plain"), brenvik::securitySchemaLocation()),
              nullptr);
    brenvik::bv_errs errs;
    bv_XMLHelper h(&errs, true, false);
    ASSERT_TRUE(h.parseFile(session("plain"), brenvik::securitySchemaLocation()));
    bv_XmlHandle data = h.getChildElement(h.getRootElement(), "bvs:session_data", 0);
    bv_XmlHandle user = h.getChildElement(data, "bvs:userName", 0);
    ASSERT_TRUE(user);
    const int children = h.countChildElements(data, "");
    const struct {
        const char* what;
        std::function<void()> edit;
    } edits[] = {
        {"text", [&] { h.setText(user, "-edited"); }},
        {"attribute", [&] { h.setAttribute(user, "a", "v", true); }},
        {"child", [&] { EXPECT_FALSE(h.addChild(data, "bvs:userID")); }},
        {"save", [&] { EXPECT_FALSE(h.saveFile(session("saved"))); }},
    };
    // Each edit is tried alone after the error list is cleared, so exactly one 2049 read-only
    // message must result.
    for (const auto& e : edits) {
        SCOPED_TRACE(e.what);
        errs.clearAllErrors();
        e.edit();
        EXPECT_EQ(errs.getNumberOfErrors(), 1);
        EXPECT_TRUE(hasMessage(errs, 2049, "the document is read-only")) << errs.getLastErrorString();
    }
    errs.clearAllErrors();
    // The text, child count and absence of a saved file show that every refused edit left the
    // document as it was.
    EXPECT_EQ(h.getString(user), "user20");
    EXPECT_EQ(h.countChildElements(data, ""), children);
    EXPECT_FALSE(std::filesystem::exists(session("saved")));
    EXPECT_TRUE(errs.isValid()) << errs.getLastErrorString();

    // createRoot replaces the read-only document with a new one, which takes edits and saves.
    const bv_XmlHandle root = h.createRoot("r", "");
    ASSERT_TRUE(root);
    h.setText(h.addChild(root, "child"), "built");
    EXPECT_TRUE(h.saveFile(dir.file("built.xml")));
    EXPECT_TRUE(errs.isValid()) << errs.getLastErrorString();
    EXPECT_NE(readFile(dir.file("built.xml")).find("<child>built</child>"), std::string::npos);
}

// A handle is good only for the document it came from: one of another
// helper, of a document parsed or built over since, or of a helper gone is
// refused (2049), never followed.
TEST_F(XmlHelperTest, HandlesOfAnotherDocumentAreRefused) {
    writeFile(session("plain"), plainSessionText());
    // The comment makes the module read this file, so both readers are covered by the cases.
    writeFile(session("module"), wrap("<!-- read by the module -->\n<bvs:session_data><bvs:userName>m</bvs:userName>"
                                      "</bvs:session_data>\n"));
    struct Case {
        const char* name;
        const char* file;  // null: a document built by the helper
        const char* replacedBy;  // what the helper does after the handle was taken; null: another helper
    };
    const Case cases[] = {
        {"quick read, another helper", "plain", nullptr},
        {"module read, another helper", "module", nullptr},
        {"built, another helper", nullptr, nullptr},
        {"quick read, parsed again", "plain", "parse"},
        {"module read, parsed again", "module", "parse"},
        {"quick read, new root", "plain", "root"},
        {"built, new root", nullptr, "root"},
        {"helper gone", "module", "gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        brenvik::bv_errs errs;
        auto first = std::make_unique<bv_XMLHelper>(&errs, true, false);
        bv_XmlHandle stale;
        if (c.file) {
            ASSERT_TRUE(first->parseFile(session(c.file), brenvik::securitySchemaLocation()));
            stale = first->getChildElement(first->getRootElement(), "bvs:session_data", 0);
        } else {
            stale = first->addChild(first->createRoot("r", ""), "child");
        }
        ASSERT_TRUE(stale);
        std::unique_ptr<bv_XMLHelper> other;
        bv_XMLHelper* user = first.get();
        // A missing replacement and "gone" both parse another file with a second helper. For
        // "gone", the first helper is then destroyed, so the handle belongs to no live document.
        if (c.replacedBy == nullptr || std::string(c.replacedBy) == "gone") {
            other = std::make_unique<bv_XMLHelper>(&errs, true, false);
            ASSERT_TRUE(other->parseFile(session("module"), brenvik::securitySchemaLocation()));
            user = other.get();
            if (c.replacedBy) first.reset();
        } else if (std::string(c.replacedBy) == "parse") {
            ASSERT_TRUE(first->parseFile(session(c.file), brenvik::securitySchemaLocation()));
        } else {
            ASSERT_TRUE(first->createRoot("r", ""));
        }
        // Setup must have recorded nothing, so any error seen below comes only from using the
        // stale handle.
        ASSERT_TRUE(errs.isValid()) << errs.getLastErrorString();
        // Every getter and edit is expected to refuse the handle. The getters return empty values,
        // and the two setters record errors instead of writing.
        EXPECT_FALSE(user->getChildElement(stale, "", 0));
        EXPECT_FALSE(user->getNextSiblingElement(stale, ""));
        EXPECT_EQ(user->countChildElements(stale, ""), -1);
        EXPECT_FALSE(user->hasChildElement(stale, "", 0));
        EXPECT_EQ(user->getString(stale), "");
        EXPECT_FALSE(user->addChild(stale, "bvs:userID"));
        user->setText(stale, "x");
        user->setAttribute(stale, "a", "v", true);
        EXPECT_FALSE(errs.isValid());
        EXPECT_TRUE(hasMessage(errs, 2049, "an element handle of another document"));
    }
}

}  // namespace

namespace {

// For example, nested("a", 2, "x") returns "<a><a>x</a></a>".
std::string nested(const std::string& name, std::size_t depth, const std::string& inner = "") {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "<" + name + ">";
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) text += "</" + name + ">";
    return text;
}

// Parsers take time that grows with the square of a document's depth (a
// session nested 100,000 deep took the module 15 s): a document nested
// deeper than any security document can be is damaged before either reader
// sees it, whatever markup carries the depth; the deepest session the
// schema allows, and markup that only looks deep, still parse.
TEST_F(XmlHelperTest, DocumentsNestedDeeperThanTheSchemaAllowsAreRefusedUnparsed) {
    // The bound must allow a session's task values, which lie 6 deep, and must stay at most 16.
    const std::size_t bound = bvparser_internal::maxDocumentDepth();
    EXPECT_GE(bound, 6u) << "a session's task values lie 6 deep";
    EXPECT_LE(bound, 16u);
    const std::string deepestSession =
        "<bvs:session_data><bvs:permitted_tasks><bvs:task><bvs:values_array><bvs:value>v</bvs:value>"
        "</bvs:values_array></bvs:task></bvs:permitted_tasks></bvs:session_data>\n";
    const std::string ns = brenvik::securityNamespaceURI();
    // The tag that goes too deep, named as the module names what it refuses.
    const std::string pastTheBound = ": line 3, col " + std::to_string(18 * (bound - 1) + 1) + " - ";
    const struct {
        const char* what;
        std::string content;
        bool parses;
        const char* message;  // a part of the 2049 message, when refused too deep
    } cases[] = {
        {"the deepest session", wrap(deepestSession), true, nullptr},
        {"the deepest session, with a comment", wrap("<!-- a note -->" + deepestSession), true, nullptr},
        {"tags in a comment, CDATA and a processing instruction",
         wrap("<!--" + nested("a", 5000) + "--><?pi " + nested("b", 5000) + "?>" + deepestSession), true, nullptr},
        {"at the bound: left to the schema", wrap(nested("bvs:session_data", bound - 1)), false, nullptr},
        {"one past the bound", wrap(nested("bvs:session_data", bound)), false, pastTheBound.c_str()},
        {"100,000 deep", wrap(nested("bvs:session_data", 100000)), false, "deeper than"},
        {"100,000 deep in one line, empty elements beside",
         "<bvs:security_session xmlns:bvs=\"" + ns + "\" a='>'>" + nested("bvs:x", 100000, "<bvs:y/>") +
             "</bvs:security_session>",
         false, ": line 1, col "},
        {"deep in an entity value",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY deep \"" + nested("bvs:x", 50000) + "\">]>\n" +
             wrap("<bvs:session_data><bvs:userName>&deep;</bvs:userName></bvs:session_data>"),
         false, "deeper than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        brenvik::bv_errs errs;
        bv_XMLHelper h(&errs, true, false);
        writeFile(session("s"), c.content);
        EXPECT_EQ(h.parseFile(session("s"), brenvik::securitySchemaLocation()).ok, c.parses)
            << errs.getLastErrorString();
        // A refusal always records 2049 with the session's path and a line. Only the too-deep
        // cases carry the depth message.
        if (c.parses) continue;
        EXPECT_EQ(errs.getLastError(), 2049);
        const bool tooDeep = c.message != nullptr;
        EXPECT_TRUE(hasMessage(errs, 2049, session("s") + ": line ")) << errs.getLastErrorString();
        EXPECT_EQ(hasMessage(errs, 2049, "Elements nested deeper than " + std::to_string(bound) + " levels"), tooDeep);
        if (!tooDeep) continue;
        EXPECT_TRUE(hasMessage(errs, 2049, c.message)) << errs.getLastErrorString();
        // A document refused for depth must produce no root from the module, and the quick reader
        // must reject it too.
        EXPECT_FALSE(h.getRootElement()) << "no parser read it";
        EXPECT_EQ(bvparser_internal::bv_XmlQuickDocument::read(session("s"), brenvik::securitySchemaLocation()),
                  nullptr);
    }
}

}  // namespace
