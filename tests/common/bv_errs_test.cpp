/*
 * Tests the parser's error object bv_errs, the message tables it takes its texts from, the
 * security log it can write and the logging monitor it forwards messages to. A bv_errs drops
 * messages whose severity is above its level, becomes invalid on a severity 1 message, and merges
 * repeated entries unless merging is turned off. Texts are looked up by number in the registered
 * tables, and some tests construct bv_errs objects only so that the tables are registered before
 * they are read. The monitor hands each admitted message to its listeners according to severity
 * masks.
 */
#include "common/bv_errs.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/logging_monitor.h"
#include "common/message_tables.h"
#include "log_fixture.h"
#include "pal/last_error.h"
#include "support/temp_dir.h"

namespace {

using brenvik::bv_errs;
using tarvex_test::maskTimes;

// 0x1105 "Session has timed out" (1), 0x0023 cache file missing (2),
// 0x10300 HTTP trace (3).
constexpr int SESSION_TIMED_OUT = 0x1105;
constexpr int CACHE_MISSING = 0x0023;
constexpr int HTTP_SENDING = 0x10300;

// The default object keeps the severity 2 and 1 messages and drops the severity 3 trace. Only the
// severity 1 message makes it invalid. Indexes run from 1 to the count, and any other index gives
// number 0, severity 2 and an empty text; clearAllErrors makes the object valid again.
TEST(BvErrs, LevelGateAndValidity) {
    bv_errs e;
    e.setError(HTTP_SENDING, "GET", "u", "a");
    EXPECT_EQ(e.getNumberOfErrors(), 0);
    EXPECT_TRUE(e.isValid());
    e.setError(CACHE_MISSING, "f.cdb");
    EXPECT_TRUE(e.isValid());
    EXPECT_EQ(e.getLastErrorString(), "Cache file f.cdb is missing or cannot be opened");
    e.setError(SESSION_TIMED_OUT);
    EXPECT_FALSE(e.isValid());
    EXPECT_EQ(e.getNumberOfErrors(), 2);
    EXPECT_EQ(e.getErrorNumber(1), CACHE_MISSING);
    EXPECT_EQ(e.getErrorSeverity(2), 1);
    EXPECT_EQ(e.getLastError(), SESSION_TIMED_OUT);
    for (int bad : {0, 3, -2}) {
        EXPECT_EQ(e.getErrorNumber(bad), 0);
        EXPECT_EQ(e.getErrorSeverity(bad), 2);
        EXPECT_EQ(e.getErrorString(bad), "");
    }
    e.clearAllErrors();
    EXPECT_TRUE(e.isValid());
    EXPECT_EQ(e.getLastErrorString(), "");
}

// At level 0 a severity 2 error is not listed, yet a severity 1 error still makes the object
// invalid.
TEST(BvErrs, ErrorsEnterTheListAtLevelZero) {
    bv_errs e(0, true, 3);
    e.setError(CACHE_MISSING, "f");
    EXPECT_EQ(e.getNumberOfErrors(), 0);
    e.setErrorForUser("s1", 4, SESSION_TIMED_OUT);
    EXPECT_FALSE(e.isValid());
}

// The five calls A, A, A, B, A leave four entries, the second being A marked as repeated 2 times;
// with merging turned off (second constructor argument false) all five stay.
TEST(BvErrs, MergesRepeatsOfTheLastTwo) {
    const int A = CACHE_MISSING, B = 0x0025;
    bv_errs merged;
    bv_errs plain(2, false, 3);
    for (int n : {A, A, A, B, A}) {
        merged.setError(n, "x");
        plain.setError(n, "x");
    }
    ASSERT_EQ(merged.getNumberOfErrors(), 4);
    EXPECT_EQ(merged.getErrorNumber(2), A);
    EXPECT_EQ(merged.getErrorString(2), "Cache file x is missing or cannot be opened (Error repeated 2 times)");
    EXPECT_EQ(merged.getErrorNumber(3), B);
    EXPECT_EQ(plain.getNumberOfErrors(), 5);

    // copyFrom keeps the merged entries as they are, including the repeat count in the text.
    bv_errs copy;
    copy.copyFrom(merged);
    EXPECT_EQ(copy.getErrorString(2), merged.getErrorString(2));
    EXPECT_EQ(copy.getNumberOfErrors(), 4);

    // An error merged into warnings of the same number still makes the
    // object invalid.
    bv_errs graver;
    // Three additions of one number leave two entries.
    graver.addError(A, "w", 2, "", -1, -1, "");
    graver.addError(A, "w", 2, "", -1, -1, "");
    graver.addError(A, "e", 1, "", -1, -1, "");
    EXPECT_EQ(graver.getNumberOfErrors(), 2);
    EXPECT_FALSE(graver.isValid());
}

// String arguments fill the %s placeholders in order. An int argument where the text wants strings
// leaves the text unfilled, and a 5000-character argument is cut to TEXT_LIMIT - 1 bytes.
TEST(BvErrs, TextsAndArguments) {
    bv_errs e;
    e.setError(0x060D, std::string("tarvex.dat"), "RULE_1=\"x");
    EXPECT_EQ(e.getLastErrorString(), "Missing quote in parse rule in tarvex.dat: RULE_1=\"x");
    // Arguments that do not fit are never handed to printf.
    e.setError(0x060D, 5);
    EXPECT_EQ(e.getLastErrorString(), "Missing quote in parse rule in %s: %s");
    // Cut at 2048 bytes.
    e.setError(CACHE_MISSING, std::string(5000, 'z'));
    EXPECT_EQ(e.getLastErrorString().size(), bv_errs::TEXT_LIMIT - 1);
    // Unregistered numbers.
    e.setError(0x7FFF);
    EXPECT_EQ(e.getLastErrorString(), "Tarvex Parser error: 32767 (no description available)");
    // Sets the platform's last error, so setSystemError appends the system text for ENOENT.
    NARROW_CHAR_PAL::setLastError(ENOENT);
    e.setSystemError(0x0100, "a.txt", "reading");
    EXPECT_EQ(e.getLastErrorString(), "Failed to open file a.txt for reading. No such file or directory");
}

// Registers two texts that the format parser cannot handle and logs each one with arguments;
// returns true only when both are stored word for word. It is run only inside the death-test child
// below.
bool malformedTextsRecordedAsTheyStand() {
    static const brenvik::ParserMessage malformed[] = {{2, 0x7F01, "Broken directive %"},
                                                       {2, 0x7F02, "Unclosed %|1$s text"}};
    bv_errs m;
    brenvik::registerMessages(&m, malformed, 2, 97, 97);
    m.logFormatted(0x7F01, "f", 1, "x");
    const bool first = m.getLastErrorString() == "Broken directive %";
    m.logFormatted(0x7F02, "f", 1, 7u, "y");
    return first && m.getLastErrorString() == "Unclosed %|1$s text";
}

// Level 3 admits the HTTP trace messages, and Boost.Format fills their placeholders from arguments
// of any type. The default level drops them, so quiet records nothing.
TEST(BvErrs, BoostFormattedMessages) {
    bv_errs e(3, true, 3);
    e.logFormatted(0x10300, "f", 1, "GET", "http://h/", "act");
    EXPECT_EQ(e.getLastErrorString(), "Sending HTTP GET to 'http://h/' for action 'act'.");
    e.logFormatted(0x10301, "f", 1, 404u, "Not Found");
    EXPECT_EQ(e.getLastErrorString(), "HTTP status is 404 'Not Found'.");
    // Wrong number of arguments: the text as it stands.
    e.logFormatted(0x10304, "f", 1, 1u, "x");
    EXPECT_EQ(e.getLastErrorString(), "The http GET returned '%s'");
    bv_errs quiet;
    quiet.logFormatted(0x10304, "f", 1, "x");
    EXPECT_EQ(quiet.getNumberOfErrors(), 0);

    // A text that the format parser refuses is recorded as it stands. (In a
    // child: the extra table must not change the message map of other tests.)
    EXPECT_EXIT(std::exit(malformedTextsRecordedAsTheyStand() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// Each test gets a temporary folder of its own for the log file.
class SecurityLogTest : public ::testing::Test {
protected:
    tarvex_test::TempDir dir{"seclog"};
};

// With level 2, each message of severity up to 2 becomes one CSV line after a header that is
// written once. The IP column is REMOTE_ADDR at the time of the message, or localhost when it is
// unset. CR and LF in the session name become spaces while its quotes stay, and numbers are
// written in decimal, 0x1105 as 4357. The block ends e's life before the file is read.
TEST_F(SecurityLogTest, HeaderOnceAndOneLinePerMessage) {
    const std::string log = dir.file("security.log");
    unsetenv("REMOTE_ADDR");
    {
        bv_errs e;
        e.setLoggingFile(log, 2);
        e.setErrorForUser("sess\r\n\"forged\"", 12, SESSION_TIMED_OUT);
        setenv("REMOTE_ADDR", "10.1.2.3", 1);
        e.setError(CACHE_MISSING, "a,b");
        e.setError(HTTP_SENDING, "x", "y", "z");  // above the level: no line
    }
    unsetenv("REMOTE_ADDR");
    EXPECT_EQ(maskTimes(tarvex_test::readFile(log)),
              "Date, IP_address, Error_number, Severity, session_name, user_id, message\n"
              "\"<time>\",\"localhost\",4357,1,\"sess  \"forged\"\",12,\"Session has timed out\"\n"
              "\"<time>\",\"10.1.2.3\",35,2,\"\",-1,\"Cache file a,b is missing or cannot be opened\"\n");
}

// logrotate's "create" leaves an empty file in place of the rotated one:
// it gets the header too, and a file holding lines gets none.
TEST_F(SecurityLogTest, AnEmptiedLogGetsTheHeaderAgain) {
    const std::string log = dir.file("security.log");
    unsetenv("REMOTE_ADDR");
    // The file exists but holds nothing.
    tarvex_test::writeFile(log, "");
    bv_errs e;
    e.setLoggingFile(log, 2);
    // Two identical errors give two lines, so repeats are not merged in the security log.
    e.setError(SESSION_TIMED_OUT);
    e.setError(SESSION_TIMED_OUT);
    const std::string line = "\"<time>\",\"localhost\",4357,1,\"\",-1,\"Session has timed out\"\n";
    const std::string header = "Date, IP_address, Error_number, Severity, session_name, user_id, message\n";
    EXPECT_EQ(maskTimes(tarvex_test::readFile(log)), header + line + line);
}

// At level 0 the file is never created, though the object still becomes invalid.
TEST_F(SecurityLogTest, LevelZeroWritesNoLine) {
    const std::string log = dir.file("security.log");
    bv_errs e;
    e.setLoggingFile(log, 0);
    e.setError(SESSION_TIMED_OUT);
    EXPECT_FALSE(e.isValid());
    EXPECT_FALSE(tarvex_test::pathExists(log));
}

TEST(MessageTables, CountsAndTexts) {
    EXPECT_EQ(brenvik::errorMessageTableSize, 382u);
    EXPECT_EQ(brenvik::loggingMessageTableSize, 156u);
    EXPECT_EQ(brenvik::errorMessageTable[0].number, 0);
    EXPECT_STREQ(brenvik::errorMessageTable[0].text, "This is number 0!");
    EXPECT_EQ(brenvik::errorMessageTable[381].number, 0xFFFF);
    // Constructing these objects registers both tables, and 538 is 382 + 156, so no entry of
    // either table is lost.
    bv_errs a, b;
    EXPECT_EQ(brenvik::registeredMessageCount(), 538u);
    int severity = 0;
    // A number in neither table gets the generic text with severity 2.
    EXPECT_EQ(brenvik::getMessageText(0x7FFF, severity), "Tarvex Parser error: 32767 (no description available)");
    EXPECT_EQ(severity, 2);
    EXPECT_EQ(brenvik::getMessageText(0x0B06, severity), "Invalid line [%s] in the node file [%s]");
    EXPECT_EQ(severity, 1);
    EXPECT_EQ(brenvik::getMessageSeverity(0x1311), 6);
    // Placeholders carry no conversion, so stray arguments are harmless.
    for (std::size_t i = 0; i < brenvik::errorMessageTableSize; ++i) {
        const std::string t = brenvik::errorMessageTable[i].text;
        if (t.rfind("Tarvex Parser message", 0) == 0) {
            EXPECT_EQ(t.find('%'), std::string::npos);
        }
    }
}

// Each entry of both tables must come back with its own text and severity, so no number is shared
// between or within the tables.
TEST(MessageTables, EveryEntryFoundByItsNumber) {
    bv_errs registersBoth;
    const struct {
        const brenvik::ParserMessage* table;
        std::size_t size;
    } tables[] = {{brenvik::errorMessageTable, brenvik::errorMessageTableSize},
                  {brenvik::loggingMessageTable, brenvik::loggingMessageTableSize}};
    for (const auto& t : tables) {
        for (std::size_t i = 0; i < t.size; ++i) {
            int severity = 0;
            EXPECT_EQ(brenvik::getMessageText(t.table[i].number, severity), t.table[i].text) << t.table[i].number;
            EXPECT_EQ(severity, t.table[i].severity) << t.table[i].number;
        }
    }
}

TEST(MessageTables, SeverityCountsPerTable) {
    // Entries of severity 1 to 6 in each table; logging and debug output
    // never counts as an error or a warning.
    auto counts = [](const brenvik::ParserMessage* table, std::size_t size) {
        std::vector<int> n(7, 0);
        for (std::size_t i = 0; i < size; ++i) {
            EXPECT_GE(table[i].severity, 1) << std::hex << table[i].number;
            EXPECT_LE(table[i].severity, 6) << std::hex << table[i].number;
            if (table[i].severity >= 1 && table[i].severity <= 6) ++n[static_cast<std::size_t>(table[i].severity)];
        }
        return n;
    };
    // Worked check: 184 + 163 + 9 + 1 + 25 = 382 and 21 + 38 + 81 + 16 = 156, the sizes of the two
    // tables.
    EXPECT_EQ(counts(brenvik::errorMessageTable, brenvik::errorMessageTableSize),
              (std::vector<int>{0, 184, 163, 9, 1, 0, 25}));
    EXPECT_EQ(counts(brenvik::loggingMessageTable, brenvik::loggingMessageTableSize),
              (std::vector<int>{0, 0, 0, 21, 38, 81, 16}));
    EXPECT_EQ(brenvik::errorMessageTable[381].severity, 2);
}

// A repeated number other than 0 makes registration exit with status 1, so it runs in a death-test
// child.
TEST(MessageTables, DuplicateNumberEndsWithFailure) {
    static const brenvik::ParserMessage twice[] = {{2, 0, "zero"}, {2, 0, "zero again"}, {2, 0x0023, "dup"}};
    EXPECT_EXIT(
        {
            bv_errs e;
            brenvik::registerMessages(&e, twice, 3, 99, 99);
        },
        ::testing::ExitedWithCode(1), "");
    // Two entries numbered 0 alone are accepted.
    bv_errs e;
    brenvik::registerMessages(&e, twice, 2, 98, 98);
    // Number 0 still reports severity 1, not the 2 of these entries.
    EXPECT_EQ(brenvik::getMessageSeverity(0), 1);
}

// Records the number of every message delivered to it.
struct RecordingListener : brenvik::bv_loglistener {
    std::vector<int> numbers;
    void onMessage(std::uint32_t, int, int number, const std::string&, const std::string&, int, int) override {
        numbers.push_back(number);
    }
};

// registerListener returns ids counted from 1, or -1 for a listener already registered.
// Unregistering leaves a hole, so the count stays 2 and id 1 gives null. With the default mask of
// 3, the message marked 0x2 reaches b and the one marked 0x4 does not. setLevel with 5 changes
// only getLevel(5), while 0xFFFF changes it too.
TEST(LoggingMonitor, ListenersAndLevels) {
    brenvik::bv_loggingmonitor m;
    EXPECT_EQ(m.getNumberOfListeners(), 0);
    RecordingListener a, b;
    EXPECT_EQ(m.registerListener(&a), 1);
    EXPECT_EQ(m.registerListener(&a), -1);
    EXPECT_EQ(m.registerListener(&b), 2);
    EXPECT_TRUE(m.unregisterListener(1));
    EXPECT_FALSE(m.unregisterListener(1));
    EXPECT_EQ(m.getNumberOfListeners(), 2);
    EXPECT_EQ(m.getListener(1), nullptr);
    EXPECT_EQ(m.getListener(2), &b);
    m.logMessage(0x2, 3, 7, "t", "f", 1, 0);
    m.logMessage(0x4, 3, 8, "t", "f", 1, 0);  // severity 3 not admitted by default
    EXPECT_TRUE(a.numbers.empty());
    EXPECT_EQ(b.numbers, std::vector<int>{7});
    m.setLevel(0x3F, 5);
    EXPECT_EQ(m.getLevel(5), 0x3Fu);
    EXPECT_EQ(m.getLevel(6), 3u);
    m.setLevel(1, 0xFFFF);
    EXPECT_EQ(m.getLevel(5), 1u);
}

TEST(LoggingMonitor, LevelsWaitForADeliveryInProgress) {
    // A listener that holds the delivery (and so the monitor's mutex) until
    // released: a level read or change meanwhile must wait for it.
    struct HoldingListener : brenvik::bv_loglistener {
        std::promise<void> inside;
        std::shared_future<void> release;
        void onMessage(std::uint32_t, int, int, const std::string&, const std::string&, int, int) override {
            inside.set_value();
            release.wait();
        }
    };
    for (const bool change : {false, true}) {
        SCOPED_TRACE(change ? "setLevel" : "getLevel");
        brenvik::bv_loggingmonitor m;
        HoldingListener holder;
        std::promise<void> releaseHolder;
        holder.release = releaseHolder.get_future().share();
        m.registerListener(&holder);
        // This thread blocks inside onMessage until releaseHolder is set.
        std::thread delivery([&] { m.logMessage(0x1, 3, 7, "t", "f", 1, 0); });
        // The level thread starts only once the delivery is inside the listener.
        holder.inside.get_future().wait();
        std::atomic<bool> levelDone{false};
        std::thread level([&] {
            if (change)
                m.setLevel(0x3F, 5);
            else
                m.getLevel(5);
            levelDone = true;
        });
        // Not a timing assertion: a correct monitor can never get here done.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(levelDone);
        // Releasing the listener must let both threads finish; the level call then completes after
        // the delivery.
        releaseHolder.set_value();
        delivery.join();
        level.join();
        EXPECT_TRUE(levelDone);
        EXPECT_EQ(m.getLevel(5), change ? 0x3Fu : 3u);
    }
}

// The global monitor receives the cache error but not the HTTP trace, because the default bv_errs
// drops the trace before forwarding. severityToMask turns severity n (1 to 6) into bit n - 1, and
// a severity outside that range, here 9, gets severity 2's bit, 0x2.
TEST(LoggingMonitor, ErrorObjectsForwardAdmittedMessages) {
    RecordingListener l;
    brenvik::bv_loggingmonitor& m = brenvik::getLoggingMonitor();
    int id = m.registerListener(&l);
    bv_errs e;
    e.setError(CACHE_MISSING, "x");
    e.setError(HTTP_SENDING, "a", "b", "c");
    m.unregisterListener(id);
    EXPECT_EQ(l.numbers, std::vector<int>{CACHE_MISSING});
    EXPECT_EQ(brenvik::severityToMask(1), 0x1u);
    EXPECT_EQ(brenvik::severityToMask(6), 0x20u);
    EXPECT_EQ(brenvik::severityToMask(9), 0x2u);
}

}  // namespace
