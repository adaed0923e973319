// Texts composed by forked workers come back whole and in item order; an
// item a worker cannot answer, or a worker that dies, leaves exactly the
// items before it written, and the caller told how many.
#include "common/ordered_workers.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "common/system_calls.h"
#include "support/temp_dir.h"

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

pid_t caller();

// Runs the plan with compose answering item i by textOf(i), except that
// item `odd` is answered by `oddItem` (false: the worker stops there).
// here: the caller composes the first share itself, writing in place.
size_t run(const Plan& plan, std::string& out, size_t odd = SIZE_MAX,
           const std::function<bool(size_t, std::string&)>& oddItem = nullptr, bool here = false) {
    Work work;
    work.compose = [&](size_t i, std::string& text) {
        if (i == odd) return oddItem(i, text);
        text += textOf(i);
        return true;
    };
    if (here)
        work.composeHere = [&](size_t i) {
            if (::getpid() != caller()) ::abort();
            std::string text;
            if (!work.compose(i, text)) return false;
            out += text;
            return true;
        };
    return ordered_workers::composeInOrder(plan, work, [&](std::string_view t) { out += t; });
}

// The test's process, taken as it loads: never a worker's ID.
const pid_t testProcess = ::getpid();
pid_t caller() { return testProcess; }

constexpr bool kWhoComposes[] = {false, true};
std::string whoComposes(bool here) { return here ? ", the caller composing too" : ", workers only"; }

TEST(OrderedWorkers, TextsComeBackWholeAndInItemOrder) {
    const struct {
        size_t count;
        unsigned workers;
        size_t chunkItems;
        size_t slotBytes;
        size_t pieceBytes = size_t{128} << 10;
    } cases[] = {
        {1, 2, 2048, 4 << 20},     // fewer items than workers
        {7, 3, 2, 4 << 20},        // a last turn that is short
        {10000, 4, 64, 4 << 20},   // many turns per worker
        {10000, 2, 1000, 100},     // turns handed over in many small pieces
        {5000, 8, 1, 64},          // one item per turn
        {10000, 4, 64, 4 << 20, 100},  // pieces handed over before a turn ends
    };
    const size_t before = openDescriptors();
    for (const bool here : kWhoComposes)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.count) + " items, " + std::to_string(c.workers) + " workers" +
                         whoComposes(here));
            Plan plan{c.count, c.workers, c.chunkItems, c.slotBytes, c.pieceBytes};
            std::string out;
            EXPECT_EQ(run(plan, out, SIZE_MAX, nullptr, here), c.count);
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
        return true;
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

    // The caller composing too: it is told the first share's items and
    // answers them itself; the workers keep theirs.
    std::string here;
    work.beginHere = [&](const std::vector<size_t>& items) {
        for (size_t i : items) here += std::to_string(i) + ",";
    };
    work.composeHere = [&](size_t i) {
        out += std::to_string(i) + ":here\n";
        return true;
    };
    out.clear();
    EXPECT_EQ(ordered_workers::composeInOrder(plan, work, [&](std::string_view t) { out += t; }), 20u);
    EXPECT_EQ(here, "0,1,2,3,12,13,14,15,");
    EXPECT_EQ(out.find("0:here\n1:here\n2:here\n3:here\n4:4,5,6,7,16,17,18,19,\n"), 0u) << out;
    EXPECT_NE(out.find("11:8,9,10,11,\n12:here\n"), std::string::npos) << out;
}

TEST(OrderedWorkers, AnItemAWorkerCannotAnswerLeavesTheItemsBeforeItWritten) {
    // Item `odd` of 1,000 (turns of 10, pieces of at most 200 bytes): the
    // first item, a turn's first and last, one handed over mid-piece, the
    // last item; answered false, or larger than a slot.
    // With the caller composing too, items 0-9, 30-39, ... are its own,
    // written in place: no slot bounds them, and one it cannot answer
    // stops the workers all the same.
    for (const bool here : kWhoComposes)
        for (const size_t odd : {size_t{0}, size_t{10}, size_t{19}, size_t{537}, size_t{999}}) {
            for (const bool tooLarge : {false, true}) {
                SCOPED_TRACE("item " + std::to_string(odd) + (tooLarge ? ", too large" : ", not answered") +
                             whoComposes(here));
                const bool callers = here && (odd / 10) % 3 == 0;
                Plan plan{1000, 3, 10, 200};
                std::string out;
                const size_t done = run(plan, out, odd, [&](size_t, std::string& text) {
                    if (!tooLarge) return false;
                    text.append(201, 'y');
                    return true;
                }, here);
                if (callers && tooLarge) {
                    const std::string rest = expectedUpTo(1000).substr(expectedUpTo(odd + 1).size());
                    EXPECT_EQ(done, 1000u);
                    EXPECT_EQ(out, expectedUpTo(odd) + std::string(201, 'y') + rest);
                } else {
                    EXPECT_EQ(done, odd);
                    EXPECT_EQ(out, expectedUpTo(odd));
                }
            }
        }
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// A worker whose start needs the caller (it made a report) stops before its
// first item: the items before that one are written, no later one.
TEST(OrderedWorkers, AStartThatNeedsTheCallerStopsBeforeTheWorkersFirstItem) {
    // 20 items, 3 workers, turns of 4: worker 0 has 0-3, 12-15; 1 has 4-7,
    // 16-19; 2 has 8-11.
    for (const unsigned failing : {0u, 1u, 2u}) {
        SCOPED_TRACE("worker " + std::to_string(failing));
        Plan plan{20, 3, 4, 1024};
        Work work;
        work.begin = [&](const std::vector<size_t>& items) { return items.front() != failing * 4; };
        work.compose = [&](size_t i, std::string& text) {
            text += textOf(i);
            return true;
        };
        std::string out;
        EXPECT_EQ(ordered_workers::composeInOrder(plan, work, [&](std::string_view t) { out += t; }), failing * 4);
        EXPECT_EQ(out, expectedUpTo(failing * 4));
    }
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(OrderedWorkers, AWorkerThatDiesLeavesWhatWasWrittenWholeAndCounted) {
    // Item 1234 is in the turn of the worker of share 24 % 4 = 0 when
    // the caller does not compose, of share 1 (a worker) when it does.
    for (const bool here : kWhoComposes)
        for (const int signal : {SIGKILL, SIGSEGV}) {
            SCOPED_TRACE(std::to_string(signal) + whoComposes(here));
            Plan plan{3000, 4, here ? size_t{25} : size_t{50}, 300};
            std::string out;
            const size_t done = run(plan, out, 1234, [&](size_t, std::string&) {
                ::signal(signal, SIG_DFL);
                ::raise(signal);
                return true;
            }, here);
            EXPECT_LE(done, 1234u);
            EXPECT_EQ(out, expectedUpTo(done));
        }
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// Starts that fail on the nth call (1 = the first), counted from the
// test's reset, with the system's code of a full process table or
// descriptor table.
struct StartFaults {
    int forkFailsAt = 0;
    int pairFailsAt = 0;
    int forks = 0;
    int pairs = 0;
};
StartFaults startFaults;

pid_t forkOrFail() {
    if (++startFaults.forks == startFaults.forkFailsAt) {
        errno = EAGAIN;
        return -1;
    }
    return ::fork();
}

int socketPairOrFail(int domain, int type, int protocol, int pair[2]) {
    if (++startFaults.pairs == startFaults.pairFailsAt) {
        errno = EMFILE;
        return -1;
    }
    return ::socketpair(domain, type, protocol, pair);
}

// A worker that cannot be started (no process, no socket pair: the host's
// limits) leaves the whole answer to the caller: nothing written, the
// workers already started ended and waited for, every descriptor closed.
TEST(OrderedWorkers, AWorkerThatCannotStartLeavesEverythingToTheCaller) {
    const SystemCalls saved = systemCalls();
    systemCalls().fork = &forkOrFail;
    systemCalls().socketpair = &socketPairOrFail;
    const struct {
        const char* what;
        bool fork;  // else the socket pair
        bool last;  // else the first
    } cases[] = {
        {"the first fork fails", true, false},
        {"the last fork fails", true, true},
        {"the first socket pair fails", false, false},
        {"the last socket pair fails", false, true},
    };
    const size_t before = openDescriptors();
    for (const bool here : kWhoComposes)
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what + whoComposes(here));
            // Three shares: three workers, or two beside the caller.
            const int failsAt = c.last ? (here ? 2 : 3) : 1;
            startFaults = {c.fork ? failsAt : 0, c.fork ? 0 : failsAt};
            Plan plan{1000, 3, 10, 200};
            std::string out;
            EXPECT_EQ(run(plan, out, SIZE_MAX, nullptr, here), 0u);
            EXPECT_EQ(c.fork ? startFaults.forks : startFaults.pairs, failsAt);
            EXPECT_EQ(out, "");
            EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
            EXPECT_EQ(errno, ECHILD);
            EXPECT_EQ(openDescriptors(), before);
        }
    systemCalls() = saved;
}

// The caller's messages that hand a slot back to a worker fail (the system
// short of buffers); the caller's waits on a worker two of whose slots it
// could not hand back, which would never end, are counted and cut short.
struct LostFrees {
    std::map<int, int> failed;  // by the caller's descriptor
    int endlessWaits = 0;
};
LostFrees lostFrees;

ssize_t sendLosingFrees(int fd, const void* data, size_t size, int flags) {
    if (::getpid() == caller() && size == sizeof(uint32_t)) {
        ++lostFrees.failed[fd];
        errno = ENOBUFS;
        return -1;
    }
    return ::send(fd, data, size, flags);
}

ssize_t recvCountingEndlessWaits(int fd, void* data, size_t size, int flags) {
    if (::getpid() == caller() && lostFrees.failed[fd] >= 2) {
        ++lostFrees.endlessWaits;
        errno = EIO;
        return -1;
    }
    return ::recv(fd, data, size, flags);
}

// A worker that cannot be told that its slot is free cannot hand over more:
// the caller stops there, with what it wrote whole, instead of waiting for
// a text that never comes.
TEST(OrderedWorkers, AWorkerThatCannotBeToldItsSlotIsFreeIsNotWaitedFor) {
    const SystemCalls saved = systemCalls();
    systemCalls().send = &sendLosingFrees;
    systemCalls().recv = &recvCountingEndlessWaits;
    const size_t before = openDescriptors();
    for (const bool here : kWhoComposes) {
        SCOPED_TRACE(whoComposes(here));
        lostFrees = {};
        // Pieces of at most 200 bytes: many to a turn.
        Plan plan{1000, 3, 50, 200};
        std::string out;
        const size_t done = run(plan, out, SIZE_MAX, nullptr, here);
        EXPECT_FALSE(lostFrees.failed.empty());
        EXPECT_EQ(lostFrees.endlessWaits, 0);
        EXPECT_LT(done, 1000u);
        EXPECT_EQ(out, expectedUpTo(done));
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(openDescriptors(), before);
    }
    systemCalls() = saved;
}

// A worker's message of one kind (1 a piece, 2 a stop) is refused, the
// system short of buffers; the worker's waits after that, which the caller
// could not end (it waits for that message), are counted in memory shared
// with the test and cut short.
uint32_t refusedKind = 0;
bool messageLost = false;  // in a worker: a message of its was refused
int* lingeringWaits = nullptr;

ssize_t sendRefusingAKind(int fd, const void* data, size_t size, int flags) {
    uint32_t kind = 0;
    if (size >= sizeof kind) std::memcpy(&kind, data, sizeof kind);
    if (::getpid() != caller() && size > sizeof(uint32_t) && kind == refusedKind) {
        messageLost = true;
        errno = ENOBUFS;
        return -1;
    }
    return ::send(fd, data, size, flags);
}

ssize_t recvCountingLingeringWaits(int fd, void* data, size_t size, int flags) {
    if (::getpid() != caller() && messageLost) {
        __atomic_add_fetch(lingeringWaits, 1, __ATOMIC_SEQ_CST);
        return 0;
    }
    return ::recv(fd, data, size, flags);
}

// A worker that cannot tell the caller something (a text handed over, that
// it stops) ends: the caller, which waits for its next message, sees it
// end there and has the items before it written, instead of both waiting
// for each other.
TEST(OrderedWorkers, AWorkerWhoseMessageIsRefusedEnds) {
    void* shared = ::mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    lingeringWaits = static_cast<int*>(shared);
    const SystemCalls saved = systemCalls();
    systemCalls().send = &sendRefusingAKind;
    systemCalls().recv = &recvCountingLingeringWaits;
    // 1,000 items, 3 shares, turns of 10: the worker of items 10-19 stops
    // at its start (its begin needs the caller), or one stops at item 537
    // (share 2); or no worker can hand a text over.
    const struct {
        const char* what;
        uint32_t refused;
        size_t stopsAt;  // SIZE_MAX: no stop
        bool atStart;
        size_t most;  // written at most
    } cases[] = {
        {"a stop at a worker's start", 2, 10, true, 10},
        {"a stop at item 537", 2, 537, false, 537},
        {"every piece", 1, SIZE_MAX, false, 10},
    };
    for (const bool here : kWhoComposes)
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what + whoComposes(here));
            *lingeringWaits = 0;
            refusedKind = c.refused;
            Plan plan{1000, 3, 10, 200};
            Work work;
            work.begin = [&](const std::vector<size_t>& items) { return !c.atStart || items.front() != c.stopsAt; };
            work.compose = [&](size_t i, std::string& text) {
                if (!c.atStart && i == c.stopsAt) return false;
                text += textOf(i);
                return true;
            };
            std::string out;
            if (here)
                work.composeHere = [&](size_t i) {
                    out += textOf(i);
                    return true;
                };
            const size_t done = ordered_workers::composeInOrder(plan, work, [&](std::string_view t) { out += t; });
            EXPECT_EQ(*lingeringWaits, 0);
            EXPECT_LE(done, c.most);
            EXPECT_EQ(out, expectedUpTo(done));
            EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        }
    systemCalls() = saved;
    ::munmap(shared, sizeof(int));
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

// The workers a host offers: its CPUs (affinity, cgroup quota of the group
// and those above it, v2 or v1) and, of those, the ones idle now; anything
// odd gives none.
TEST(OrderedWorkers, WorkersAreTheCpusGivenThatAreIdleNow) {
    using Files = std::map<std::string, std::string>;  // under proc/ and cg/; "/" makes a folder
    const std::string idle = "0.10 0.20 0.30 1/200 4321\n";
    // In the group /web (v2) with this cpu.max, the host idle.
    auto v2 = [&](const std::string& max) {
        return Files{{"proc/self/cgroup", "0::/web\n"}, {"cg/web/cpu.max", max}, {"proc/loadavg", idle}};
    };
    // In the root group (no quota file) with this load.
    auto loaded = [](const std::string& load) { return Files{{"proc/self/cgroup", "0::/\n"}, {"proc/loadavg", load}}; };
    const struct {
        const char* what;
        unsigned allowed, limit;  // CPUs of the affinity mask; the most asked for
        unsigned given, workers;
        Files files;
    } cases[] = {
        {"v2, no quota (this process on one CPU, seven idle)", 8, 8, 8, 7, v2("max 100000\n")},
        {"v2, the root group (no cpu.max)", 6, 8, 6, 6, loaded(idle)},
        {"v2, quota of one CPU", 8, 8, 1, 1, v2("100000 100000\n")},
        {"v2, half a CPU", 8, 8, 1, 1, v2("50000 100000\n")},
        {"v2, 2.5 CPUs", 8, 8, 2, 2, v2("250000 100000\n")},
        {"v2, the quota of a group above", 8, 8, 3, 3,
         {{"proc/self/cgroup", "0::/a/b\n"},
          {"cg/a/cpu.max", "300000 100000\n"},
          {"cg/a/b/cpu.max", "max 100000\n"},
          {"proc/loadavg", idle}}},
        {"v1, quota of three CPUs", 8, 8, 3, 3,
         {{"proc/self/cgroup", "9:name=systemd:/x\n4:cpu,cpuacct:/web\n0::/\n"},
          {"cg/cpu/web/cpu.cfs_quota_us", "300000\n"},
          {"cg/cpu/web/cpu.cfs_period_us", "100000\n"},
          {"proc/loadavg", idle}}},
        {"v1, no quota", 8, 8, 8, 7,
         {{"proc/self/cgroup", "1:cpu:/web\n"}, {"cg/cpu/web/cpu.cfs_quota_us", "-1\n"}, {"proc/loadavg", idle}}},
        {"v1, a quota without its period", 8, 8, 1, 1,
         {{"proc/self/cgroup", "1:cpu:/web\n"}, {"cg/cpu/web/cpu.cfs_quota_us", "200000\n"}, {"proc/loadavg", idle}}},
        {"the limit below the CPUs", 8, 4, 4, 4, loaded(idle)},
        {"an affinity of one CPU (nothing read)", 1, 8, 1, 1, {}},
        {"a busy host: 5 tasks running, this one with them", 8, 8, 8, 3, loaded("4.00 3.00 2.00 5/300 4321\n")},
        {"one idle CPU", 8, 8, 8, 1, loaded("7.0 7.0 7.0 7/300 1\n")},
        {"no idle CPU", 8, 8, 8, 1, loaded("8.0 8.0 8.0 8/300 1\n")},
        {"more tasks than CPUs", 8, 8, 8, 1, loaded("9.0 9.0 9.0 20/300 1\n")},
        {"cpu.max not a quota", 8, 8, 1, 1, v2("lots\n")},
        {"cpu.max with a period of 0", 8, 8, 1, 1, v2("100000 0\n")},
        {"cpu.max that cannot be read", 8, 8, 1, 1, v2("/")},
        {"no /proc/self/cgroup", 8, 8, 1, 1, {{"proc/loadavg", idle}}},
        {"a cgroup line without a path", 8, 8, 1, 1, {{"proc/self/cgroup", "0:\n"}, {"proc/loadavg", idle}}},
        {"a cgroup path that climbs", 8, 8, 1, 1, {{"proc/self/cgroup", "0::/../etc\n"}, {"proc/loadavg", idle}}},
        {"no /proc/loadavg", 8, 8, 8, 1, {{"proc/self/cgroup", "0::/\n"}}},
        {"a load without the running tasks", 8, 8, 8, 1, loaded("0.1 0.2 0.3\n")},
        {"running tasks that are no number", 8, 8, 8, 1, loaded("0.1 0.2 0.3 x/200 1\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tarvex_test::TempDir root("host");
        for (const auto& [name, content] : c.files) {
            const std::filesystem::path path = root.file(name);
            std::filesystem::create_directories(content == "/" ? path : path.parent_path());
            if (content != "/") tarvex_test::writeFile(path, content);
        }
        ordered_workers::Host host;
        host.allowedCpus = c.allowed;
        host.onlineCpus = 8;
        host.proc = root.file("proc");
        host.cgroups = root.file("cg");
        EXPECT_EQ(ordered_workers::cpusGiven(c.limit, host), c.given);
        EXPECT_EQ(ordered_workers::availableWorkers(c.limit, host), c.workers);
    }
}

}  // namespace
