#include "common/ordered_workers.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace ordered_workers {
namespace {

// What a worker tells the caller. Piece: slot holds length bytes, the texts
// of the items before end not yet handed over. Stop: the worker cannot
// answer item end.
struct Message {
    uint32_t kind;
    uint32_t slot;
    uint64_t length;
    uint64_t end;
};
enum : uint32_t { kPiece = 1, kStop = 2 };

struct Channel {
    pid_t pid = -1;
    int fd = -1;  // the caller's end of the worker's socket pair
};

bool sendAll(int fd, const void* data, size_t size) {
    for (;;) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(size)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

bool receive(int fd, void* data, size_t size) {
    for (;;) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n == static_cast<ssize_t>(size)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// The items of worker w, in the order it composes them.
std::vector<size_t> itemsOf(const Plan& plan, unsigned w) {
    std::vector<size_t> items;
    for (size_t start = w * plan.chunkItems; start < plan.count; start += plan.workers * plan.chunkItems)
        for (size_t i = start; i < std::min(plan.count, start + plan.chunkItems); ++i) items.push_back(i);
    return items;
}

// A worker's life: its turns, then _exit, so that nothing of the caller's
// (stdio buffers, exit handlers, destructors of open files and locks) runs
// twice.
[[noreturn]] void runWorker(const Plan& plan, const Work& work, unsigned w, int fd, char* slots) {
    int status = 1;
    try {
        bool slotFree[2] = {true, true};
        std::string pending;
        std::string item;
        // Hands pending over as the items before end, in a free slot.
        auto handOver = [&](uint64_t end) {
            while (!slotFree[0] && !slotFree[1]) {
                uint32_t freed = 0;
                if (!receive(fd, &freed, sizeof freed) || freed > 1) return false;
                slotFree[freed] = true;
            }
            const uint32_t slot = slotFree[0] ? 0 : 1;
            std::memcpy(slots + slot * plan.slotBytes, pending.data(), pending.size());
            const Message m{kPiece, slot, pending.size(), end};
            if (!sendAll(fd, &m, sizeof m)) return false;
            slotFree[slot] = false;
            pending.clear();
            return true;
        };
        const std::vector<size_t> items = itemsOf(plan, w);
        if (work.begin) work.begin(items);
        bool stopped = false;
        for (size_t k = 0; k < items.size() && !stopped;) {
            const size_t i = items[k];
            item.clear();
            if (!work.compose(i, item) || item.size() > plan.slotBytes) {
                const Message m{kStop, 0, 0, i};
                stopped = true;
                if (!handOver(i) || !sendAll(fd, &m, sizeof m)) break;
                continue;
            }
            if (pending.size() + item.size() > plan.slotBytes && !handOver(i)) break;
            pending += item;
            ++k;
            // The end of a turn: its texts go over even when they fit.
            if ((k == items.size() || items[k] != i + 1) && !handOver(i + 1)) break;
        }
        // Closing a socket that still holds messages would make the
        // caller's next read fail before it read the last pieces: the
        // worker waits until every slot it filled is freed (the caller has
        // written its last text), or after a stop until the caller is done
        // with it.
        while (stopped || !slotFree[0] || !slotFree[1]) {
            uint32_t freed = 0;
            const ssize_t n = ::recv(fd, &freed, sizeof freed, 0);
            if (n == 0 || (n < 0 && errno != EINTR)) break;
            if (n == sizeof freed && freed <= 1) slotFree[freed] = true;
        }
        status = 0;
    } catch (...) {
        // The caller sees the worker end early and answers the rest itself.
    }
    ::_exit(status);
}

}  // namespace

unsigned availableWorkers(unsigned limit) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    return std::min(limit, static_cast<unsigned>(std::max(1, CPU_COUNT(&cpus))));
}

size_t composeInOrder(const Plan& plan, const Work& work, const std::function<void(std::string_view)>& write) {
    if (plan.workers < 2 || plan.count == 0 || plan.chunkItems == 0 || plan.slotBytes == 0) return 0;
    const size_t slotsBytes = size_t{2} * plan.slotBytes * plan.workers;
    void* shared = ::mmap(nullptr, slotsBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return 0;
    char* const slots = static_cast<char*>(shared);
    const pid_t caller = ::getpid();

    std::vector<Channel> channels(plan.workers);
    std::vector<int> workerEnds(plan.workers, -1);
    bool started = true;
    for (unsigned w = 0; w < plan.workers && started; ++w) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            started = false;
            break;
        }
        channels[w].fd = pair[0];
        workerEnds[w] = pair[1];
    }
    for (unsigned w = 0; w < plan.workers && started; ++w) {
        const pid_t pid = ::fork();
        if (pid < 0) {
            started = false;
            break;
        }
        if (pid == 0) {
            // Ends with the caller, whatever ends it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != caller) ::_exit(1);
            for (unsigned v = 0; v < plan.workers; ++v) {
                if (channels[v].fd >= 0) ::close(channels[v].fd);
                if (v != w && workerEnds[v] >= 0) ::close(workerEnds[v]);
            }
            runWorker(plan, work, w, workerEnds[w], slots + size_t{2} * plan.slotBytes * w);
        }
        channels[w].pid = pid;
    }
    for (int& fd : workerEnds)
        if (fd >= 0) ::close(fd), fd = -1;

    // The turns in order: each from its worker, piece by piece.
    size_t written = 0;
    for (size_t start = 0; started && start < plan.count; start += plan.chunkItems) {
        const unsigned w = static_cast<unsigned>((start / plan.chunkItems) % plan.workers);
        const size_t end = std::min(plan.count, start + plan.chunkItems);
        const char* workerSlots = slots + size_t{2} * plan.slotBytes * w;
        while (started && written < end) {
            Message m{};
            if (!receive(channels[w].fd, &m, sizeof m)) {
                started = false;  // the worker died
            } else if (m.kind == kPiece && m.slot < 2 && m.length <= plan.slotBytes && m.end >= written &&
                       m.end <= end) {
                write(std::string_view(workerSlots + m.slot * plan.slotBytes, m.length));
                written = m.end;
                const uint32_t freed = m.slot;
                (void)sendAll(channels[w].fd, &freed, sizeof freed);  // a worker done with its turns is gone
            } else {
                started = false;  // a stop, or a message out of turn
            }
        }
    }

    // Workers still running (after a stop) are ended; all are waited for
    // together, so that their mappings are torn down side by side.
    for (Channel& c : channels)
        if (c.pid > 0 && written < plan.count) ::kill(c.pid, SIGKILL);
    for (Channel& c : channels)
        if (c.fd >= 0) ::close(c.fd);
    for (Channel& c : channels)
        if (c.pid > 0)
            while (::waitpid(c.pid, nullptr, 0) < 0 && errno == EINTR) {
            }
    ::munmap(shared, slotsBytes);
    return written;
}

}  // namespace ordered_workers
