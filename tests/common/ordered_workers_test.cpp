// Texts composed by forked workers come back whole and in item order; an
// item a worker cannot answer, or a worker that dies, leaves exactly the
// items before it written, and the caller told how many.
#include "common/ordered_workers.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

using ordered_workers::Plan;
using ordered_workers::Work;

// Item i's text: its number and a length that varies from item to item.
std::string textOf(size_t i) { return std::to_string(i) + std::string(i % 37, 'x') + "\n"; }

std::string expectedUpTo(size_t end) {
    std::string all;
    for (size_t i = 0; i < end; ++i) all += textOf(i);
    return all;
}

size_t openDescriptors() {
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr) ++n;
        ::closedir(d);
    }
    return n;
}

// Runs the plan with compose answering item i by textOf(i), except that
// item `odd` is answered by `oddItem` (false: the worker stops there).
size_t run(const Plan& plan, std::string& out, size_t odd = SIZE_MAX,
           const std::function<bool(size_t, std::string&)>& oddItem = nullptr) {
    Work work;
    work.compose = [&](size_t i, std::string& text) {
        if (i == odd) return oddItem(i, text);
        text += textOf(i);
        return true;
    };
    return ordered_workers::composeInOrder(plan, work, [&](std::string_view t) { out += t; });
}

TEST(OrderedWorkers, TextsComeBackWholeAndInItemOrder) {
    const struct {
        size_t count;
        unsigned workers;
        size_t chunkItems;
        size_t slotBytes;
    } cases[] = {
        {1, 2, 2048, 4 << 20},     // fewer items than workers
        {7, 3, 2, 4 << 20},        // a last turn that is short
        {10000, 4, 64, 4 << 20},   // many turns per worker
        {10000, 2, 1000, 100},     // turns handed over in many small pieces
        {5000, 8, 1, 64},          // one item per turn
    };
    const size_t before = openDescriptors();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " items, " + std::to_string(c.workers) + " workers");
        Plan plan{c.count, c.workers, c.chunkItems, c.slotBytes};
        std::string out;
        EXPECT_EQ(run(plan, out), c.count);
        EXPECT_EQ(out, expectedUpTo(c.count));
    }
    // Every worker waited for, every descriptor closed.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(OrderedWorkers, EachWorkerIsToldItsItemsInTheOrderItComposesThem) {
    Plan plan{20, 3, 4, 1024};
    Work work;
    // A worker's items, written as its texts: the caller sees them in
    // place of the items' own texts.
    work.begin = [&](const std::vector<size_t>& items) {
        std::string list;
        for (size_t i : items) list += std::to_string(i) + ",";
        ::setenv("ITEMS", list.c_str(), 1);
    };
    work.compose = [&](size_t i, std::string& text) {
        text += std::to_string(i) + ":" + ::getenv("ITEMS") + "\n";
        return true;
    };
    std::string out;
    EXPECT_EQ(ordered_workers::composeInOrder(plan, work, [&](std::string_view t) { out += t; }), 20u);
    EXPECT_NE(out.find("0:0,1,2,3,12,13,14,15,\n"), std::string::npos) << out;
    EXPECT_NE(out.find("19:4,5,6,7,16,17,18,19,\n"), std::string::npos) << out;
    EXPECT_NE(out.find("8:8,9,10,11,\n"), std::string::npos) << out;
}

TEST(OrderedWorkers, AnItemAWorkerCannotAnswerLeavesTheItemsBeforeItWritten) {
    // Item `odd` of 1,000 (turns of 10, pieces of at most 200 bytes): the
    // first item, a turn's first and last, one handed over mid-piece, the
    // last item; answered false, or larger than a slot.
    for (const size_t odd : {size_t{0}, size_t{10}, size_t{19}, size_t{537}, size_t{999}}) {
        for (const bool tooLarge : {false, true}) {
            SCOPED_TRACE("item " + std::to_string(odd) + (tooLarge ? ", too large" : ", not answered"));
            Plan plan{1000, 3, 10, 200};
            std::string out;
            const size_t done = run(plan, out, odd, [&](size_t, std::string& text) {
                if (!tooLarge) return false;
                text.assign(201, 'y');
                return true;
            });
            EXPECT_EQ(done, odd);
            EXPECT_EQ(out, expectedUpTo(odd));
        }
    }
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(OrderedWorkers, AWorkerThatDiesLeavesWhatWasWrittenWholeAndCounted) {
    for (const int signal : {SIGKILL, SIGSEGV}) {
        Plan plan{3000, 4, 50, 300};
        std::string out;
        const size_t done = run(plan, out, 1234, [&](size_t, std::string&) {
            ::signal(signal, SIG_DFL);
            ::raise(signal);
            return true;
        });
        EXPECT_LE(done, 1234u);
        EXPECT_EQ(out, expectedUpTo(done));
    }
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(OrderedWorkers, OneWorkerOrNoItemsStartsNothing) {
    for (const Plan& plan : {Plan{100, 1, 10, 100}, Plan{100, 0, 10, 100}, Plan{0, 4, 10, 100}}) {
        std::string out;
        EXPECT_EQ(run(plan, out), 0u);
        EXPECT_EQ(out, "");
    }
    EXPECT_GE(ordered_workers::availableWorkers(4), 1u);
    EXPECT_LE(ordered_workers::availableWorkers(4), 4u);
}

}  // namespace
