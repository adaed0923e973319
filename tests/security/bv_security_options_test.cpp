/*
 * Checks how bv_security_options reads the security options file: the defaults when the file is
 * absent, the spellings and surrounding white space accepted for the enable flag, the errors
 * recorded for a malformed file or a missing element, and the per-run memory of a good reading
 * that rememberLoads switches on. Each test writes its file into a fresh temporary folder, builds
 * an object from that path and then reads its getters and error list.
 */
#include "security/bv_security_options.h"

#include <gtest/gtest.h>

#include "support/session_files.h"
#include "support/temp_dir.h"

using brenvik::bv_security_options;

namespace {

// With no file there are no errors and the object counts as valid, so every getter returns its
// default: security off, the relative log path, level 3 and a timeout of 21600 seconds.
TEST(SecurityOptions, MissingFileMeansDefaults) {
    tarvex_test::TempDir dir("options");
    bv_security_options o(dir.file("config/security_options.xml"));
    EXPECT_TRUE(o.isValid());
    EXPECT_EQ(o.getNumberOfErrors(), 0);
    EXPECT_FALSE(o.isSecurityEnabled());
    EXPECT_EQ(o.getLogFileName(), "../logs/security.log");
    EXPECT_EQ(o.getLogLevel(), 3);
    EXPECT_EQ(o.getSessionTimeout(), 21600);
}

// Only true, yes or 1 (letter case ignored, white space trimmed at the ends) switch security on.
// "on", an empty value and a word split by a space read as off, and none of them makes the file
// invalid.
TEST(SecurityOptions, ValuesAndBooleanForms) {
    struct Case {
        const char* enabled;
        bool on;
    };
    // XML white space around a value (an editor's line breaks) does not
    // change it; inside a word it does.
    for (const Case& c : {Case{"true", true}, Case{"Yes", true}, Case{"1", true}, Case{"TRUE", true},
                          Case{"on", false}, Case{"", false}, Case{"\n  true\n", true}, Case{"\r\n\tyes \r\n", true},
                          Case{" 1", true}, Case{"\nfalse\n", false}, Case{"tr ue", false}, Case{"\n\n", false}}) {
        SCOPED_TRACE(c.enabled);
        tarvex_test::TempDir dir("options");
        tarvex_test::SecurityOptionsSpec spec;
        spec.securityEnabled = c.enabled;
        // Values different from the defaults show that the file's values, and not the defaults,
        // reach the getters.
        spec.logLevel = "6";
        spec.logFileName = "../logs/sec.csv";
        spec.appServerURL = "http://app.example:8080/base";
        tarvex_test::writeSecurityOptions(dir.file("config"), spec);
        bv_security_options o(dir.file("config/security_options.xml"));
        EXPECT_TRUE(o.isValid()) << o.getLastErrorString();
        EXPECT_EQ(o.isSecurityEnabled(), c.on);
        EXPECT_EQ(o.getLogLevel(), 6);
        EXPECT_EQ(o.getLogFileName(), "../logs/sec.csv");
        EXPECT_EQ(o.getVostrelAppServerURL(), "http://app.example:8080/base");
    }
}

TEST(SecurityOptions, BrokenFilesAreRecorded) {
    tarvex_test::TempDir dir("options");
    tarvex_test::installSecuritySchema(dir.file("config"));
    const std::string path = dir.file("config/security_options.xml");

    // For an unclosed element, 2049 must be among the errors (numbered from 1) and 4108 must be
    // the last one. Security then stays off.
    tarvex_test::writeFile(path, "<bvs:security_options><unclosed>");
    bv_security_options malformed(path);
    EXPECT_FALSE(malformed.isValid());
    bool has2049 = false;
    for (int i = 1; i <= malformed.getNumberOfErrors(); ++i) has2049 = has2049 || malformed.getErrorNumber(i) == 2049;
    EXPECT_TRUE(has2049);
    EXPECT_EQ(malformed.getLastError(), 4108);
    EXPECT_FALSE(malformed.isSecurityEnabled());

    // Leaving out only the log level makes the file invalid, with a message naming that element.
    // The flag the spec writes still reads as on, and the level falls back to 3.
    tarvex_test::SecurityOptionsSpec spec;
    spec.omit = {"logLevel"};
    tarvex_test::writeFile(path, tarvex_test::securityOptionsXml(spec));
    bv_security_options missing(path);
    EXPECT_FALSE(missing.isValid());
    EXPECT_EQ(missing.getLastErrorString(), "Cannot find bvs:logLevel element");
    EXPECT_TRUE(missing.isSecurityEnabled());
    EXPECT_EQ(missing.getLogLevel(), 3);
}

// A program reads its options once a run: a later object of the same file
// copies the first good reading, whatever the file says since; a reading
// with messages, another file, or a run that does not remember reads again.
TEST(SecurityOptions, ARunThatRemembersReadsItsOptionsOnce) {
    tarvex_test::TempDir dir("options");
    tarvex_test::installSecuritySchema(dir.file("config"));
    const std::string path = dir.file("config/security_options.xml");
    const std::string other = dir.file("config/other.xml");
    auto write = [](const std::string& file, const char* level) {
        tarvex_test::SecurityOptionsSpec spec;
        spec.logLevel = level;
        tarvex_test::writeFile(file, tarvex_test::securityOptionsXml(spec));
    };
    // Turns the memory on for this scope and off again on leaving it, so that later tests read
    // their files afresh.
    struct Remembering {
        Remembering() { bv_security_options::rememberLoads(true); }
        ~Remembering() { bv_security_options::rememberLoads(false); }
    };
    {
        Remembering remembering;
        // A broken first reading is not remembered, so the next object reads the rewrite with
        // level 4.
        tarvex_test::writeFile(path, "<bvs:security_options><unclosed>");
        EXPECT_FALSE(bv_security_options(path).isValid());
        write(path, "4");
        EXPECT_EQ(bv_security_options(path).getLogLevel(), 4);
        write(path, "5");
        write(other, "6");
        // The file now says 5, but this object gets the remembered good reading of 4.
        const bv_security_options again(path);
        EXPECT_TRUE(again.isValid());
        EXPECT_EQ(again.getLogLevel(), 4);
        // Another path is read on its own and gives 6.
        EXPECT_EQ(bv_security_options(other).getLogLevel(), 6);
    }
    // With the memory off, the current content of the file, level 5, is read.
    EXPECT_EQ(bv_security_options(path).getLogLevel(), 5);
}

}  // namespace
