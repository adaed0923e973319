/*
 * Tests how bv_configfile turns a tarvex.dat text into sections and messages, when it counts the
 * result as unusable, and how load() finds the file, waits for it and reads it again. Most tests
 * write the text into a temporary file and let the Parsed helper run it through a real
 * bv_configsource opened as CONFIG_MAIN, then call parseSections. One test serves the same text
 * from a local HTTP server instead. The ConfigLoad fixture moves the working folder into a cgi/
 * folder beside config/, so the relative name ../config/tarvex.dat resolves inside the temporary
 * folder. Messages are compared by number, in the order they were recorded.
 */
#include "config/bv_configfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/io_utils.h"
#include "config/bv_configsource.h"
#include "config/bv_taxonomyoptions.h"
#include "support/fake_clock.h"
#include "support/http_test_server.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace {

using namespace brenvik;

// Errors are indexed from 1 up to getNumberOfErrors inclusive, so an object with no messages
// yields an empty vector, and the tests compare that with {} to mean "no messages".
std::vector<int> numbers(const bv_errs& e) {
    std::vector<int> out;
    for (int i = 1; i <= e.getNumberOfErrors(); ++i) out.push_back(e.getErrorNumber(i));
    return out;
}

// The sections every file needs, so that a test sees only its own messages.
const char* kOtherSections =
    "WWW\nend\nCluster\nend\nUniGene\nend\nOptions\nend\nCron\nend\n";

// Parses a text as tarvex.dat through the real line source.
class Parsed {
public:
    // The file must exist before the source opens it, and setReadForRun must be set before
    // parseSections, because it changes what the parse reads. A failed open only fails the
    // expectation, so the parse still runs. config is passed to the source as its error list, so
    // the source's messages and the parse's messages end up in one sequence. parseSections returns
    // false when it meets the status page, so statusPage holds its negation.
    explicit Parsed(const std::string& text, bool forRun = false) {
        tarvex_test::writeFile(dir_.file("tarvex.dat"), text);
        config.setReadForRun(forRun);
        bv_configsource source(&config, bv_connectionsettings());
        EXPECT_TRUE(source.open(dir_.file("tarvex.dat"), CONFIG_MAIN));
        statusPage = !config.parseSections(source);
    }
    // Declared before config, so config is destroyed before the folder holding its file is
    // removed.
    tarvex_test::TempDir dir_;
    bv_configfile config;
    bool statusPage = false;
};

TEST(ConfigFileSyntax, OnlyCommentsIsAnUnusableFile) {
    // The text holds a comment, an empty line, a line of blanks ending in \x1a, and a second
    // comment, with no section anywhere.
    Parsed p("# a comment\n\n   \t\x1a\n## another\n");
    // A file of defaults only (emptied, or comments left) is refused as a
    // missing file is, with the first section it lacks.
    EXPECT_EQ(numbers(p.config), (std::vector<int>{1574}));
    // Error strings are indexed from 1, as the numbers helper indexes error numbers.
    EXPECT_NE(p.config.getErrorString(1).find("There is no 'Databases' section"), std::string::npos);
    EXPECT_FALSE(p.config.isValid());
    // Every line is kept as the trailing comment. The blank-led \x1a line comes back as just
    // "\x1a", because the line source strips leading whitespace, and the empty line is kept as
    // well.
    EXPECT_EQ(p.config.getTrailingComment(), "# a comment\n\n\x1a\n## another\n");
}

// Each case gives the text, the message numbers expected in order, the number of databases read,
// and how many PARSE rules end up defined. The cases show the following. A header matches without
// regard to case, after leading blanks and with any suffix. "end" followed by a TAB does not close
// a section, while "END x" and "End" do. The end of input closes an open section. In the last case
// the "PARSE" line after "Files" is swallowed by the Files section, so no rule is defined there.
TEST(ConfigFileSyntax, HeadersAndEndLines) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<int> messages;
        int databases;
        int rules;
    } cases[] = {
        {"indented lower-case header, suffix", std::string("  databases_and_more\nDB1 p AA 1 1 1 1 1 1 0 1 2 0\nend\n") +
                                                   "PARSE\nRULE_1 \"\\(x\\)\"\nRULE_2 \"\\(y\\)\"\nend\n" + kOtherSections,
         {}, 1, 2},
        {"end + TAB does not end a section",
         std::string("Databases\nend\tnot yet\nDB1 p AA 1 1 1 1 1 1 0 1 2 0\nEND x\n") +
             "PARSE\nRULE_1 \"\\(x\\)\"\nRULE_2 \"\\(y\\)\"\nEnd\n" + kOtherSections,
         {1541}, 1, 2},
        {"unknown top-level line", std::string("Nonsense here\n") + "Databases\nend\nPARSE\nend\n" + kOtherSections,
         {1573}, 0, 0},
        {"end of input ends a section", std::string(kOtherSections) + "Databases\nend\nPARSE\nRULE_1 \"\\(x\\)\"\n", {},
         0, 1},
        {"a header met twice reads into the same section",
         std::string("PARSE\nRULE_1 \"\\(x\\)\"\nend\nDatabases\nend\nPARSE\nRULE_1 \"\\(y\\)\"\nRULE_2 \"\\(z\\)\"\nend\n") +
             kOtherSections,
         {1548}, 0, 2},
        {"skipped sections", std::string("Taxonomy_1\nEnabled 1\nend\nFiles\nPARSE\nend\n") +
                                 "LibraryOptions\nend\nProcessor\nend\nDatabases\nend\nPARSE\nend\n" + kOtherSections,
         {}, 0, 0},
    };
    for (const Case& c : cases) {
        Parsed p(c.text);
        EXPECT_EQ(numbers(p.config), c.messages) << c.what;
        EXPECT_EQ(p.config.getDatabases()->getNumberOfDatabases(), c.databases) << c.what;
        int defined = 0;
        // Rules are indexed 0..255. Summing isDefined over all of them counts distinct rules, so a
        // RULE_1 given twice counts once; the duplicate case therefore expects 2, not 3.
        for (int i = 0; i < 256; ++i) defined += p.config.getParseOptions()->getRule(i)->isDefined();
        EXPECT_EQ(defined, c.rules) << c.what;
    }
}

// The Processor section names SP, the commented-out OFF and the unknown NOSUCH. Only SP is an
// active database, so the two 1561 messages name the other two and one entry remains. The comment
// just before WWW becomes that section's header.
TEST(ConfigFileSyntax, EverySectionReachesItsReader) {
    Parsed p(std::string("Databases\nSP p AA 1 1 1 1 4 1 0 1 1 0\n#OFF p AA 1 1 1 1 4 1 0 1 1 0\nend\n") +
             "PARSE\nRULE_1 \"\\(x\\)\"\nend\n"
             "# www comment\nWWW\nend\n"
             "Processor\nSP=0,1\nOFF=0\nNOSUCH=1\nend\n"
             "LibraryOptions\nend\nFiles\nwhatever\nend\n"
             "Cluster\nEnabled 1\nend\n"
             "UniGene\nend\n"
             "Options\nTarvexControlFile ../data/x.control\nend\n"
             "Cron\nend\n");
    // The Processor section knows only the active databases.
    EXPECT_EQ(numbers(p.config), (std::vector<int>{1561, 1561}));
    EXPECT_NE(p.config.getErrorString(1).find("OFF"), std::string::npos);
    EXPECT_NE(p.config.getErrorString(2).find("NOSUCH"), std::string::npos);
    EXPECT_TRUE(p.config.isValid());
    EXPECT_TRUE(p.config.getCluster()->isEnabled());
    EXPECT_EQ(p.config.getOptions()->getTarvexControlFile(), "../data/x.control");
    EXPECT_EQ(p.config.getWWW()->getHeader(), "# www comment\n");
    EXPECT_TRUE(p.config.getLibraryOptions()->isSectionAvailable());
    EXPECT_TRUE(p.config.getProcessors()->isSectionAvailable());
    EXPECT_TRUE(p.config.getConfigPaths()->isSectionAvailable());
    ASSERT_EQ(p.config.getProcessors()->getEntries().size(), 1u);
    EXPECT_EQ(p.config.getProcessors()->getEntries()[0].databaseName, "SP");

    // reset returns every section to its defaults and clears the messages, so the same object can
    // be parsed again; the availability flags drop as well.
    p.config.reset();
    EXPECT_EQ(p.config.getNumberOfErrors(), 0);
    EXPECT_FALSE(p.config.getCluster()->isEnabled());
    EXPECT_FALSE(p.config.getWWW()->isSectionAvailable());
    EXPECT_EQ(p.config.getDatabases()->getNumberOfDatabases(), 0);
}

// Comments wait for the next section header. An unknown line between two comments (message 1573)
// does not drop them, so PARSE's header gets both "# c1" and "# c2". Comments before Databases and
// after the last section are kept apart.
TEST(ConfigFileSyntax, PendingCommentsGoToTheNextSection) {
    Parsed p(std::string("# before databases\nDatabases\nend\n# c1\nbogus line\n# c2\nPARSE\nend\n") + kOtherSections +
             "# at the end\n");
    EXPECT_EQ(p.config.getCommentBeforeDatabases(), "# before databases\n");
    EXPECT_EQ(p.config.getParseOptions()->getHeader(), "# c1\n# c2\n");
    EXPECT_EQ(p.config.getTrailingComment(), "# at the end\n");
    EXPECT_EQ(numbers(p.config), (std::vector<int>{1573}));
}

// Only 2307 is recorded, so nothing after the status page line produces a message. That message
// also becomes the last error string a caller shows.
TEST(ConfigFileSyntax, StatusPageStopsTheParse) {
    Parsed p("# x\n<BODY><H1>Tarvex search status page</H1> more\nDatabases\nend\n");
    EXPECT_TRUE(p.statusPage);
    EXPECT_FALSE(p.config.isValid());
    EXPECT_EQ(numbers(p.config), (std::vector<int>{2307}));
    EXPECT_EQ(p.config.getLastErrorString(),
              "The Tarvex service is not running. Unable to retrieve configuration file.");
}

// DBOFF refers to the undefined rule 8 but is inactive, so no message names it.
TEST(ConfigFileSyntax, DatabaseRulesCheck) {
    Parsed p(std::string("Databases\n") +
             "DBOK p AA 1 1 1 1 1 1 0 1 2 0\n"        // rules 1, 2; no accession reference
             "DBREF p NA 1 1 1 1 1 1 1 1 2 9\n"       // accession reference wanted, rule 9 missing
             "DBMISS p AA 1 1 1 1 1 1 0 7 2 0\n"      // accession rule 7 missing
             "#DBOFF p AA 1 1 1 1 1 1 0 8 8 0\n"      // inactive: not checked
             "DBBIG p SL 1 1 1 1 1 1 0 300 -1 0\n"    // numbers outside 0..255
             "DBBAD p AA 1 1 1 1 1 1 0 4 5 0\n"       // rules that do not compile
             "end\nPARSE\n"
             "RULE_1 \"\\(P[0-9]*\\)\"\n"
             "RULE_2 \"^>[^ ]* \\(.*\\)\"\n"
             "RULE_4 \"no group\"\n"
             "RULE_5 \"\\(a\\)\\(b\\)\"\n"
             "end\n" + kOtherSections);
    // Four 1538 in a row: the third and fourth merge into the second.
    std::vector<int> expected = {1538, 1538, 1540, 1540};
    // In order: DBREF's missing reference rule, DBMISS's missing accession rule (with DBBIG's two
    // out-of-range numbers merged into it), then the two rules whose group count is not one: 0 for
    // rule 4 and 2 for rule 5.
    EXPECT_EQ(numbers(p.config), expected);
    EXPECT_NE(p.config.getErrorString(1).find("database DBREF has no accessionRef rule"), std::string::npos);
    EXPECT_NE(p.config.getErrorString(2).find("database DBMISS has no accession rule"), std::string::npos);
    EXPECT_NE(p.config.getErrorString(2).find("(Error repeated 3 times)"), std::string::npos);
    EXPECT_NE(p.config.getErrorString(3).find("Found 0 in no group"), std::string::npos);
    EXPECT_NE(p.config.getErrorString(4).find("Found 2"), std::string::npos);
    // Only the missing accession rules (DBMISS, DBBIG) make the file unusable.
    EXPECT_FALSE(p.config.isValid());
    // The missing reference rule has severity 2. The merged accession entry has severity 1, the
    // level that ReadForRun and ArbitraryContentIsSurvived treat as the first unusable message.
    EXPECT_EQ(p.config.getErrorSeverity(1), 2);
    EXPECT_EQ(p.config.getErrorSeverity(2), 1);
    // Rules 1 and 2 each have exactly one group and compile; rule 4 has none and stays uncompiled.
    EXPECT_TRUE(p.config.getParseOptions()->getRule(1)->isCompiled());
    EXPECT_TRUE(p.config.getParseOptions()->getRule(2)->isCompiled());
    EXPECT_FALSE(p.config.getParseOptions()->getRule(4)->isCompiled());
}

// Read for a run, a usable file's rules are left uncompiled and the sections
// no run reads are passed over (their messages were warnings no one reads).
// An unusable file ends with the same message, the one a run shows, and from
// the point it turned unusable on, everything is read and checked as before.
TEST(ConfigFileSyntax, ReadForRun) {
    // Rules 4 and 5 do not compile (0 and 2 groups). So a database citing them as a description
    // rule gets a warning, while one citing them as an accession rule makes the file unusable.
    const std::string rules = "PARSE\nRULE_1 \"\\(P[0-9]*\\)\"\nRULE_2 \"^>[^ ]* \\(.*\\)\"\n"
                              "RULE_4 \"no group\"\nRULE_5 \"\\(a\\)\\(b\\)\"\nend\n";
    // Sections no run reads, each with a line its reader warns about.
    const std::string unread = "WWW\nMy_SEQ\nend\nLibraryOptions\nfoo\nend\nProcessor\nbar\nend\n"
                               "UniGene\nend\nCron\n60 1 1 1 1 cmd\nend\n";
    // Cluster and Options are the sections a run still reads; everything in unread may be passed
    // over.
    const std::string read = "Cluster\nend\nOptions\nend\n";
    struct Case {
        const char* what;
        std::string text;
        bool usable;
        std::vector<int> forRun;  // the messages of a usable file read for a run
    };
    // In the first case only B's missing rule 9 remains for a run, as {1538}. In the second, the
    // two 1574 messages show that missing unread sections are still reported. The third case turns
    // unusable at B's accession rule 7, and C cites the failing rule 5 after it. The fourth fails
    // while reading Cluster, before any rule check.
    const Case cases[] = {
        {"usable: bad description rules, a missing reference rule, warnings in unread sections",
         "Databases\nA p AA 1 1 1 1 1 1 0 1 4 0\nB p NA 1 1 1 1 1 1 1 1 5 9\nend\n" + rules + unread + read, true,
         {1538}},
        {"usable, the unread sections missing: still named",
         "Databases\nA p AA 1 1 1 1 1 1 0 1 2 0\nend\n" + rules + read, true, {1574, 1574}},
        {"unusable within the check: a missing accession rule after bad rules",
         "Databases\nA p AA 1 1 1 1 1 1 0 1 4 0\nB p AA 1 1 1 1 1 1 0 7 5 0\nC p AA 1 1 1 1 1 1 0 5 2 0\nend\n" +
             rules + unread + read,
         false, {}},
        {"unusable before the check: an include that does not exist",
         "Databases\nA p AA 1 1 1 1 1 1 0 1 4 0\nend\n" + rules +
             "Cluster\n@include /no/such/tarvex/include\nend\n" + unread + "Options\nend\n",
         false, {}},
    };
    // Each case is parsed twice, once whole and once for a run, and the two results are compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Parsed whole(c.text);
        Parsed forRun(c.text, true);
        EXPECT_EQ(forRun.config.isValid(), c.usable);
        EXPECT_EQ(whole.config.isValid(), c.usable);
        if (c.usable) {
            EXPECT_EQ(numbers(forRun.config), c.forRun);
            // For a run, no rule is compiled, whether good (1, 2) or bad (4, 5), yet rule 4's text
            // is still stored, as the next lines check.
            for (int n : {1, 2, 4, 5}) EXPECT_FALSE(forRun.config.getParseOptions()->getRule(n)->isCompiled()) << n;
            EXPECT_TRUE(whole.config.getParseOptions()->getRule(1)->isCompiled());
            // What a run reads is read all the same.
            EXPECT_EQ(forRun.config.getDatabases()->getNumberOfDatabases(),
                      whole.config.getDatabases()->getNumberOfDatabases());
            EXPECT_EQ(forRun.config.getParseOptions()->getRule(4)->getText(), "no group");
            continue;
        }
        // Both readings of an unusable file must end on the same message.
        EXPECT_EQ(forRun.config.getLastErrorString(), whole.config.getLastErrorString());
        // The messages from the first error on, and so the rules' order, are the same.
        const std::vector<int> all = numbers(whole.config), run = numbers(forRun.config);
        // Finds the first severity-1 message of the whole parse; each unusable case here has one.
        // tail counts the messages from it to the end. For example, 5 messages with the first
        // severity-1 at position 3 give tail = 3.
        int first = 1;
        while (whole.config.getErrorSeverity(first) != 1) ++first;
        const size_t tail = all.size() - static_cast<size_t>(first - 1);
        ASSERT_GE(run.size(), tail);
        for (size_t i = 0; i < tail; ++i) {
            // The indices count from each list's end (i = 0 is the last message), because the run
            // may have skipped messages that came before the first error.
            const int w = static_cast<int>(all.size() - i), r = static_cast<int>(run.size() - i);
            EXPECT_EQ(forRun.config.getErrorString(r), whole.config.getErrorString(w)) << w;
            EXPECT_EQ(forRun.config.getErrorSeverity(r), whole.config.getErrorSeverity(w)) << w;
        }
        EXPECT_EQ(forRun.config.getParseOptions()->getRule(1)->isCompiled(),
                  whole.config.getParseOptions()->getRule(1)->isCompiled());
        // Once the file is unusable, the sections a run would pass over are read in both parses,
        // so their entry counts agree.
        EXPECT_EQ(forRun.config.getWWW()->getEntries().size(), whole.config.getWWW()->getEntries().size());
    }
}

// The cases show that leading blanks are skipped and a quote of either kind opens the value. The
// value ends at a quote of either kind, at CR or LF, or at the end of the text. A text with no
// opening quote is taken as it stands, trailing quote included, and at most max characters are
// copied.
TEST(ConfigFileSyntax, ReadQuotedValue) {
    struct {
        const char* text;
        int max;
        const char* value;
    } cases[] = {
        {"  \"Tarvex Server'", 255, "Tarvex Server"},
        {"\"abc", 255, "abc"},
        {"abc\"", 255, "abc\""},
        {"'x'\r\nnext", 255, "x"},
        {"\"", 255, ""},
        {"\"abcdef\"", 3, "abc"},
        {"", 255, ""},
    };
    for (const auto& c : cases) {
        // 256 bytes hold the longest max used here (255) plus the terminating NUL.
        char out[256];
        bv_configfile::readQuotedValue(c.text, out, c.max);
        EXPECT_STREQ(out, c.value) << c.text;
    }
}

TEST(ConfigFileSyntax, FetchedConfiguration) {
    // no_proxy=* makes the client contact the local test server directly, even if a proxy is set
    // in the environment.
    tarvex_test::ScopedEnvironment noProxy("no_proxy", std::string("*"));
    tarvex_test::HttpTestServer server([](const tarvex_test::HttpRequest& r) {
        // Only the /up folder's settings request gets a configuration, with CRLF line ends; any
        // other target gets the status page.
        if (r.target == "/up/show_settings.pl?Show=BV_TARVEX_DAT")
            return tarvex_test::httpReply(200, "OK", std::string("Databases\r\nSP p AA 1 1 1 1 1 1 0 1 1 0\r\nend\r\n") +
                                                         "PARSE\r\nRULE_1 \"\\(x\\)\"\r\nend\r\n" + kOtherSections);
        return tarvex_test::httpReply(200, "OK", "<BODY><H1>Tarvex search status page</H1>\n<p>down</p>\n");
    });
    struct Case {
        const char* folder;
        bool valid;
        int databases;
    } cases[] = {{"/up", true, 1}, {"/down", false, 0}};
    for (const Case& c : cases) {
        bv_configfile config;
        bv_configsource source(&config, bv_connectionsettings());
        // The source builds the settings request from the base URL, so the server sees the folder
        // followed by /show_settings.pl?Show=BV_TARVEX_DAT.
        ASSERT_TRUE(source.open(server.baseUrl() + c.folder, CONFIG_MAIN));
        config.parseSections(source);
        EXPECT_EQ(config.isValid(), c.valid) << c.folder;
        EXPECT_EQ(config.getDatabases()->getNumberOfDatabases(), c.databases) << c.folder;
        if (!c.valid) {
            EXPECT_EQ(config.getLastError(), 2307);
        }
    }
}

// Whatever bytes the file holds, the parse ends, never crashes, and only the
// status page, a file without any section or a database without its
// accession rule can make the configuration invalid.
TEST(ConfigFileSyntax, ArbitraryContentIsSurvived) {
    // Pieces are picked to stress the parser: headers and end variants, quotes and regex groups,
    // numbers beyond int, NUL and \x1a bytes, a line of 1200 characters, an include of a missing
    // file, and section keywords out of place.
    const std::string pieces[] = {
        "Databases\n", "PARSE\n", "Options\n", "Cluster\n", "Cron\n", "WWW\n", "Processor\n", "UniGene\n",
        "LibraryOptions\n", "Taxonomy_3\n", "Files\n", "end\n", "END x\n", "end\t\n", "#\n", "## c\n",
        "RULE_", "\"", "\\(", "\\)", "[[:<:]]", " 1", " -7", " 99999999999", " AA", " NA", " SL", "=",
        ",", ":", "\t", "\r", "\r\n", "\n", std::string(1, '\0'), "\x1a", std::string(1200, 'x'), "@include x\n",
        "Enabled 1\n", "ProcessorSet 0,1\n", "SP=0\n", "MailTransport 9\n", "*", "-", "'"};
    // A fixed seed makes the 150 texts the same on every run, so a failure can be reproduced from
    // its round number.
    unsigned seed = 12345;
    auto next = [&seed] {
        // A linear congruential step; the shift and mask keep 15 bits, 0..32767.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int round = 0; round < 150; ++round) {
        std::string text;
        // Each text has 5 to 64 pieces.
        int count = 5 + static_cast<int>(next() % 60);
        for (int i = 0; i < count; ++i) text += pieces[next() % std::size(pieces)];
        Parsed p(text);
        // After the status page the parse stops with 2307, so those rounds are left out of the
        // severity check.
        if (!p.statusPage) {
            for (int i = 1; i <= p.config.getNumberOfErrors(); ++i) {
                if (p.config.getErrorSeverity(i) == 1) {
                    const int number = p.config.getErrorNumber(i);
                    // Every severity-1 message must be one of these three numbers, and a 1538 must
                    // be the accession-rule kind, not the reference-rule kind.
                    EXPECT_TRUE(number == 260 || number == 1574 || number == 1538) << round << " " << number;
                    if (number == 1538) {
                        EXPECT_NE(p.config.getErrorString(i).find("accession rule"), std::string::npos);
                    }
                }
            }
        }
    }
}

// A server installation with the programs' working folder cgi/.
class ConfigLoad : public ::testing::Test {
protected:
    // Creates cgi/ and config/ as siblings and switches into cgi/, so that ../config/tarvex.dat
    // names the file in the temporary folder. The old working folder is saved so TearDown can
    // return to it.
    void SetUp() override {
        mkdir(dir_.file("cgi").c_str(), 0777);
        mkdir(dir_.file("config").c_str(), 0777);
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        oldCwd_ = buf;
        ASSERT_EQ(chdir(dir_.file("cgi").c_str()), 0);
    }
    // Runs before dir_ is destroyed, so the process leaves the folder before it is removed.
    void TearDown() override { ASSERT_EQ(chdir(oldCwd_.c_str()), 0); }
    void writeConfig(const std::string& text) { tarvex_test::writeFile(dir_.file("config/tarvex.dat"), text); }

    tarvex_test::TempDir dir_;
    std::string oldCwd_;
};

// A build with tests falls back to a place inside its own folder: no test
// reads the tarvex.dat of a server installed on the same machine.
TEST(ConfigFallback, LiesInsideTheBuildFolder) {
    // rfind with position 0 checks that the fallback name starts with the build folder; the next
    // line checks that nothing is there, so the fallback lookup fails.
    EXPECT_EQ(std::string(kFallbackConfigFile).rfind(TARVEX_BINARY_DIR "/", 0), 0u) << kFallbackConfigFile;
    EXPECT_FALSE(tarvex_test::pathExists(kFallbackConfigFile));
}

TEST_F(ConfigLoad, MissingEverywhere) {
    bv_configfile config;
    // A 10 second retry time, with no file at either place.
    config.setRetrySeconds(10);
    {
        tarvex_test::FakeClock clock;
        config.load();
        // Looked again and again for the whole wait, not once, and given up
        // when the ten seconds are over, not up to a second later.
        EXPECT_EQ(clock.elapsedMs(), 10000);
        // 10000 ms over 100 pauses means the file is looked for every 100 ms.
        EXPECT_EQ(clock.pauses(), 100);
    }
    EXPECT_FALSE(config.isValid());
    EXPECT_EQ(numbers(config), (std::vector<int>{1537}));
    // Where it was looked for, never an empty name.
    EXPECT_EQ(config.getLastErrorString(), "Cannot find Tarvex configuration file '" + pathInMessages(kDefaultConfigFile) +
                                               "' nor '" + kFallbackConfigFile + "'.");
    EXPECT_EQ(config.getDatabases()->getNumberOfDatabases(), 0);
    // No section is read, so even the Databases section reports itself as not available.
    EXPECT_FALSE(config.getDatabases()->isSectionAvailable());
}

TEST_F(ConfigLoad, FileThatAppearsDuringTheWaitIsFound) {
    bv_configfile config;
    config.setRetrySeconds(5);
    {
        tarvex_test::FakeClock clock;
        // At 400 ms of fake time the file is written under another name and renamed into place, so
        // load never sees a partly written file.
        clock.onPause = [this](int64_t elapsed) {
            if (elapsed != 400) return;
            // Whole or not at all, as the server writes it.
            tarvex_test::writeFile(dir_.file("config/new.tmp"),
                                   std::string("Databases\nend\nPARSE\nend\n") + kOtherSections);
            rename(dir_.file("config/new.tmp").c_str(), dir_.file("config/tarvex.dat").c_str());
        };
        config.load();
        EXPECT_LT(clock.elapsedMs(), 1000) << "not found as soon as it was there";
    }
    EXPECT_TRUE(config.isValid()) << config.getLastErrorString();
    EXPECT_EQ(config.getNumberOfErrors(), 0);
}

TEST_F(ConfigLoad, FoundAndRead) {
    writeConfig(std::string("Databases\nSP /d/sp.fasta AA 1 1 1 1 1 1 0 1 1 0\nend\n") +
                "PARSE\nRULE_1 \"\\(x\\)\"\nend\nTaxonomy_2\nTaxID 9606\nend\n" + kOtherSections);
    // From cgi/, the first place tried is the relative name in the sibling config/ folder.
    EXPECT_EQ(findConfigFile(nullptr, nullptr, 0), "../config/tarvex.dat");
    bv_configfile config;
    config.setRetrySeconds(10);
    config.load();
    EXPECT_TRUE(config.isValid()) << config.getLastErrorString();
    EXPECT_EQ(config.getNumberOfErrors(), 0);
    EXPECT_EQ(config.getFileName(), "../config/tarvex.dat");
    ASSERT_EQ(config.getDatabases()->getNumberOfDatabases(), 1);
    EXPECT_EQ(config.getDatabases()->getDatabase(0)->getName(), "SP");
    EXPECT_TRUE(config.getParseOptions()->getRule(1)->isCompiled());
    // Only Taxonomy_2 exists. Sections 0, -1 and 65 give null, the last two being out of range.
    EXPECT_EQ(config.taxonomySection(0), nullptr);
    ASSERT_NE(config.taxonomySection(2), nullptr);
    EXPECT_EQ(config.taxonomySection(2)->taxID(), 9606);
    EXPECT_EQ(config.taxonomySection(-1), nullptr);
    EXPECT_EQ(config.taxonomySection(65), nullptr);

    // A second load starts from the defaults.
    writeConfig(std::string("Databases\nend\nPARSE\nend\n") + kOtherSections);
    // A second load on the same object drops the databases, rule and taxonomy section of the
    // first.
    config.load();
    EXPECT_EQ(config.getDatabases()->getNumberOfDatabases(), 0);
    EXPECT_FALSE(config.getParseOptions()->getRule(1)->isDefined());
    EXPECT_EQ(config.taxonomySection(2), nullptr);
}

TEST_F(ConfigLoad, UnreadableFile) {
    // A folder in the file's place exists but cannot be read, even by root.
    ASSERT_EQ(mkdir(dir_.file("config/tarvex.dat").c_str(), 0777), 0);
    bv_configfile config;
    config.load();
    EXPECT_FALSE(config.isValid());
    // Opening a folder fails, and the failure is recorded as 256, the number a missing local file
    // gets in the source tests.
    EXPECT_EQ(config.getLastError(), 256);
}

// The control file switches to the node's one only when Cluster is enabled and iam.dat reads as
// node 0. The cases show that leading whitespace, a sign and trailing text are tolerated.
// Non-numbers, a missing file, and values outside the int range never switch.
TEST_F(ConfigLoad, NodeControlFileSwitch) {
    struct Case {
        const char* enabled;
        const char* iam;  // null: no iam.dat
        bool switched;
    } cases[] = {
        {"1", "0", true}, {"1", "1", false}, {"1", "text", false}, {"1", nullptr, false}, {"0", "0", false},
        {"1", " \n\t-0 node", true},
        // Out of range: never read as node 0 by wrapping round.
        {"1", "4294967296", false}, {"1", "-4294967296", false},
    };
    for (const Case& c : cases) {
        writeConfig(std::string("Databases\nend\nPARSE\nend\nWWW\nend\nUniGene\nend\nCron\nend\n") +
                    "Cluster\nEnabled " + c.enabled + "\nend\n" +
                    "Options\nTarvexControlFile ../data/main.control\n"
                    "TarvexNodeControlFile ../data/node.control\nend\n");
        // Removes the previous case's iam.dat; when there is none, unlink fails and that is
        // ignored.
        unlink(dir_.file("config/iam.dat").c_str());
        if (c.iam != nullptr) tarvex_test::writeFile(dir_.file("config/iam.dat"), c.iam);
        bv_configfile config;
        config.load();
        EXPECT_TRUE(config.isValid()) << config.getLastErrorString();
        EXPECT_EQ(config.getOptions()->getTarvexControlFile(),
                  c.switched ? "../data/node.control" : "../data/main.control")
            << c.enabled << " " << (c.iam ? c.iam : "none");
    }
}

}  // namespace
