/*
 * Checks the C message table that messagesFor builds over a bv_errs. Each call a module makes
 * through ModuleMessages and the table must leave the same entries as the program's direct call.
 * Record calls of a shape the table refuses return TARVEX_BAD_SHAPE and leave no entry. A table
 * over no recorder accepts everything and stays valid. outputTo turns exceptions thrown by the
 * target's append into result codes.
 */
#include "common/module_host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "common/bv_errs.h"
#include "common/module_messages.h"
#include "pal/last_error.h"

namespace {

using brenvik::bv_errs;
using brenvik::ModuleMessages;

// What an error object holds, entry by entry.
std::string entries(const bv_errs& e) {
    std::string out;
    // Entries are numbered from 1 through getNumberOfErrors inclusive, so an empty error object
    // yields an empty string.
    for (int i = 1; i <= e.getNumberOfErrors(); ++i)
        out += std::to_string(e.getErrorNumber(i)) + "/" + std::to_string(e.getErrorSeverity(i)) + ": " +
               e.getErrorString(i) + "\n";
    return out;
}

// A message recorded by a module's code through the C table lands as the
// program's own call would have put it: same number, severity and text,
// arguments passed as the types they had.
TEST(ModuleMessages, RecordLikeTheProgramsOwnCalls) {
    // Each case pairs a call made through the table with the equivalent direct call on a bv_errs,
    // and is named for the failure message.
    struct Case {
        const char* what;
        std::function<void(const ModuleMessages&)> module;
        std::function<void(bv_errs&)> program;
    } cases[] = {
        {"no arguments", [](const ModuleMessages& m) { m.setError(0x7FFF); }, [](bv_errs& e) { e.setError(0x7FFF); }},
        {"texts", [](const ModuleMessages& m) { m.setError(0x060D, std::string("tarvex.dat"), "RULE_1=\"x"); },
         [](bv_errs& e) { e.setError(0x060D, std::string("tarvex.dat"), "RULE_1=\"x"); }},
        {"a number where a text belongs",
         [](const ModuleMessages& m) { m.setError(0x060D, 5); }, [](bv_errs& e) { e.setError(0x060D, 5); }},
        {"a number and a text", [](const ModuleMessages& m) { m.setError(6412, 28, "Error code"); },
         [](bv_errs& e) { e.setError(6412, 28, "Error code"); }},
        {"the system's text of a code",
         [](const ModuleMessages& m) { m.setSystemError(0x0100, ENOENT, "a.txt", "reading"); },
         [](bv_errs& e) {
             // The direct call reads its code from the last error, so ENOENT is set first; the
             // module passes the code as an argument instead.
             NARROW_CHAR_PAL::setLastError(ENOENT);
             e.setSystemError(0x0100, "a.txt", "reading");
         }},
        {"a log text", [](const ModuleMessages& m) { m.logFormatted(0x10300, std::string("GET"), "http://h/", "a"); },
         [](bv_errs& e) { e.logFormatted(0x10300, "", -1, "GET", "http://h/", "a"); }},
        {"a log status", [](const ModuleMessages& m) { m.logFormatted(0x10301, 404u, "Not Found"); },
         [](bv_errs& e) { e.logFormatted(0x10301, "", -1, 404u, "Not Found"); }},
    };
    for (const Case& c : cases) {
        // Each case gets two fresh recorders built alike, so both lists start empty and their
        // entries can be compared as whole strings.
        bv_errs throughTable(3, true, 3);
        bv_errs direct(3, true, 3);
        // The table's context points at throughTable, so the table is used only within this
        // iteration.
        const tarvex_messages table = brenvik::messagesFor(&throughTable);
        c.module(ModuleMessages(&table));
        c.program(direct);
        EXPECT_EQ(entries(throughTable), entries(direct)) << c.what;
        // Without this check, two cases that both recorded nothing would compare equal and pass.
        EXPECT_GT(throughTable.getNumberOfErrors(), 0) << c.what;
        EXPECT_EQ(ModuleMessages(&table).isValid(), direct.isValid()) << c.what;
    }
    // Clears the ENOENT set for the system-error case so it does not carry into later tests.
    NARROW_CHAR_PAL::setLastError(0);
}

TEST(ModuleMessages, ShapesNoRecorderTakesAreRefusedAndNoRecorderRecordsNothing) {
    bv_errs e(3, true, 3);
    const tarvex_messages table = brenvik::messagesFor(&e);
    const tarvex_message_arg four[4] = {};
    const tarvex_message_arg number{TARVEX_ARG_INT, 1, {nullptr, 0}};
    const tarvex_message_arg unknown{99, 0, {nullptr, 0}};
    // Four arguments, an argument of unknown type 99, an int passed to a log message, message kind
    // 7, and a null argument array with a count of 1 are each refused.
    EXPECT_EQ(table.record(table.context, TARVEX_MESSAGE_FORMAT, 0x7FFF, 0, four, 4), TARVEX_BAD_SHAPE);
    EXPECT_EQ(table.record(table.context, TARVEX_MESSAGE_FORMAT, 0x7FFF, 0, &unknown, 1), TARVEX_BAD_SHAPE);
    EXPECT_EQ(table.record(table.context, TARVEX_MESSAGE_LOG, 0x10300, 0, &number, 1), TARVEX_BAD_SHAPE);
    EXPECT_EQ(table.record(table.context, 7, 0x7FFF, 0, nullptr, 0), TARVEX_BAD_SHAPE);
    EXPECT_EQ(table.record(table.context, TARVEX_MESSAGE_FORMAT, 0x7FFF, 0, nullptr, 1), TARVEX_BAD_SHAPE);
    // Refused calls add no entry to the list.
    EXPECT_EQ(e.getNumberOfErrors(), 0);

    // An error, then the module clears the list.
    ModuleMessages(&table).setError(0x0100, "a.txt", "reading");
    EXPECT_FALSE(ModuleMessages(&table).isValid());
    ModuleMessages(&table).clearAllErrors();
    EXPECT_EQ(e.getNumberOfErrors(), 0);

    // Without a recorder, record still returns TARVEX_OK and is_valid returns 1, so a module can
    // run the same code whether or not messages are kept.
    const tarvex_messages none = brenvik::messagesFor(nullptr);
    EXPECT_EQ(none.record(none.context, TARVEX_MESSAGE_FORMAT, 0x0100, 0, nullptr, 0), TARVEX_OK);
    EXPECT_EQ(none.is_valid(none.context), 1);
    // A default-constructed ModuleMessages likewise records nothing and stays valid.
    const ModuleMessages absent;
    absent.setError(0x0100);
    EXPECT_TRUE(absent.isValid());
}

// A target that fails as the program's side of a module call may.
struct FailingTarget {
    enum class Way { memory, other } way;
    void append(const char*, std::size_t) {
        // bad_alloc must come back as TARVEX_NO_MEMORY; any other exception must come back as
        // TARVEX_FAILED.
        if (way == Way::memory) throw std::bad_alloc();
        throw std::runtime_error("refused");
    }
};

TEST(ModuleOutput, FailuresOfTheProgramsSideBecomeCodes) {
    std::string text = "kept ";
    const tarvex_output good = brenvik::outputTo(text);
    // The passed length of 8 carries the embedded NUL and the bytes after it, so text becomes 5 +
    // 8 = 13 bytes.
    EXPECT_EQ(good.append(good.context, "and\0more", 8), TARVEX_OK);
    EXPECT_EQ(text, std::string("kept and\0more", 13));

    FailingTarget memory{FailingTarget::Way::memory};
    FailingTarget other{FailingTarget::Way::other};
    const tarvex_output noMemory = brenvik::outputTo(memory);
    const tarvex_output failing = brenvik::outputTo(other);
    EXPECT_EQ(noMemory.append(noMemory.context, "x", 1), TARVEX_NO_MEMORY);
    EXPECT_EQ(failing.append(failing.context, "x", 1), TARVEX_FAILED);
}

}  // namespace
