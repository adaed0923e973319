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
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

#include "common/file_utils.h"
#include "common/system_calls.h"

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
        const ssize_t n = systemCalls().send(fd, data, size, MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(size)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

bool receive(int fd, void* data, size_t size) {
    for (;;) {
        const ssize_t n = systemCalls().recv(fd, data, size, 0);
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
        pending.reserve(std::min(plan.slotBytes, plan.pieceBytes + (size_t{64} << 10)));
        // Hands the first bytes of pending over as the items before end, in
        // a free slot.
        auto handOver = [&](size_t bytes, uint64_t end) {
            while (!slotFree[0] && !slotFree[1]) {
                uint32_t freed = 0;
                if (!receive(fd, &freed, sizeof freed) || freed > 1) return false;
                slotFree[freed] = true;
            }
            const uint32_t slot = slotFree[0] ? 0 : 1;
            std::memcpy(slots + slot * plan.slotBytes, pending.data(), bytes);
            const Message m{kPiece, slot, bytes, end};
            if (!sendAll(fd, &m, sizeof m)) return false;
            slotFree[slot] = false;
            pending.erase(0, bytes);
            return true;
        };
        const std::vector<size_t> items = itemsOf(plan, w);
        // A begin that needs the caller stops the worker at its first item.
        const bool begun = !work.begin || work.begin(items);
        bool stopped = false;
        // A message the caller could not be sent (it ended, or the system
        // is short of buffers): the worker ends at once, and the caller,
        // waiting for its next message, sees it end there.
        bool lost = false;
        if (!begun && !items.empty()) {
            const Message m{kStop, 0, 0, items.front()};
            stopped = true;
            lost = !sendAll(fd, &m, sizeof m);
        }
        for (size_t k = 0; k < items.size() && !stopped && !lost;) {
            const size_t i = items[k];
            // Composed straight after the texts not yet handed over.
            const size_t before = pending.size();
            if (!work.compose(i, pending) || pending.size() - before > plan.slotBytes) {
                pending.resize(before);
                const Message m{kStop, 0, 0, i};
                stopped = true;
                lost = !handOver(before, i) || !sendAll(fd, &m, sizeof m);
                continue;
            }
            if (pending.size() > plan.slotBytes && !handOver(before, i)) {
                lost = true;
                break;
            }
            ++k;
            // A piece, or the end of a turn: its texts go over even when
            // more would fit.
            const bool turnEnds = k == items.size() || items[k] != i + 1;
            if ((turnEnds || pending.size() >= plan.pieceBytes) && !handOver(pending.size(), i + 1)) lost = true;
        }
        // Closing a socket that still holds messages would make the
        // caller's next read fail before it read the last pieces: the
        // worker waits until every slot it filled is freed (the caller has
        // written its last text), or after a stop until the caller is done
        // with it.
        while (!lost && (stopped || !slotFree[0] || !slotFree[1])) {
            uint32_t freed = 0;
            const ssize_t n = systemCalls().recv(fd, &freed, sizeof freed, 0);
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

namespace {

// The host's small text files (a few lines each): longer is odd.
constexpr size_t kMostHostFileBytes = 16384;
// Deeper cgroups than this are odd.
constexpr int kMostCgroupLevels = 64;

// A number of plain decimal digits, the whole of text.
std::optional<uint64_t> wholeNumber(std::string_view text) {
    uint64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// The words of a line, split at spaces.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> found;
    size_t pos = 0;
    while (pos < line.size()) {
        const size_t end = std::min(line.find(' ', pos), line.size());
        if (end > pos) found.push_back(line.substr(pos, end - pos));
        pos = end + 1;
    }
    return found;
}

std::string_view firstLine(std::string_view text) { return text.substr(0, text.find('\n')); }

// What a quota file says: no file (the group sets no quota: the root
// group, a controller not enabled), a quota, or nothing sound.
struct QuotaFile {
    bool odd = false;
    std::optional<std::string> text;
};
QuotaFile readQuotaFile(const std::string& path) {
    WholeFile file = fileReadWhole(path.c_str(), FileUse::ReadData, kMostHostFileBytes);
    if (file) return {false, std::move(file.text)};
    return {file.fault.error != ENOENT, std::nullopt};
}

// CPUs a quota of quota microseconds per period gives: whole ones, at
// least one.
unsigned cpusOfQuota(uint64_t quota, uint64_t period) {
    return static_cast<unsigned>(std::clamp<uint64_t>(quota / period, 1, UINT32_MAX));
}

// The lowest CPU quota of the group at path and the groups above it, under
// the hierarchy folder root: cpu.max (v2) or cpu.cfs_quota_us and
// cpu.cfs_period_us (v1). nullopt: odd; UINT32_MAX: no quota.
std::optional<unsigned> quotaCpus(const std::string& root, std::string_view path, bool v2) {
    unsigned cpus = UINT32_MAX;
    std::string level(path);
    while (!level.empty() && level.back() == '/') level.pop_back();
    for (int depth = 0;; ++depth) {
        if (depth > kMostCgroupLevels) return std::nullopt;
        const std::string folder = root + level;
        if (v2) {
            const QuotaFile max = readQuotaFile(folder + "/cpu.max");
            if (max.odd) return std::nullopt;
            if (max.text) {
                const std::vector<std::string_view> w = words(firstLine(*max.text));
                if (w.size() != 2) return std::nullopt;
                const std::optional<uint64_t> period = wholeNumber(w[1]);
                if (!period || *period == 0) return std::nullopt;
                if (w[0] != "max") {
                    const std::optional<uint64_t> quota = wholeNumber(w[0]);
                    if (!quota) return std::nullopt;
                    cpus = std::min(cpus, cpusOfQuota(*quota, *period));
                }
            }
        } else {
            const QuotaFile quota = readQuotaFile(folder + "/cpu.cfs_quota_us");
            if (quota.odd) return std::nullopt;
            const std::string_view q = quota.text ? firstLine(*quota.text) : "-1";
            if (q != "-1") {
                const QuotaFile period = readQuotaFile(folder + "/cpu.cfs_period_us");
                const std::optional<uint64_t> quotaUs = wholeNumber(q);
                const std::optional<uint64_t> periodUs =
                    period.text ? wholeNumber(firstLine(*period.text)) : std::nullopt;
                if (!quotaUs || !periodUs || *periodUs == 0) return std::nullopt;
                cpus = std::min(cpus, cpusOfQuota(*quotaUs, *periodUs));
            }
        }
        if (level.empty()) return cpus;
        level.erase(level.rfind('/'));
    }
}

}  // namespace

Host thisHost() {
    Host host;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // More CPUs than a cpu_set_t holds: counted as one, as anything odd.
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) host.allowedCpus = static_cast<unsigned>(CPU_COUNT(&cpus));
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    host.onlineCpus = online > 0 ? static_cast<unsigned>(online) : 1;
    return host;
}

unsigned cpusGiven(unsigned limit, const Host& host) {
    unsigned cpus = std::max(1u, std::min(limit, host.allowedCpus));
    if (cpus < 2) return cpus;
    // /proc/self/cgroup: "0::<path>" (v2) and "<id>:<controllers>:<path>"
    // (v1), the path from the root of the hierarchy's mount.
    const WholeFile groups = fileReadWhole((host.proc + "/self/cgroup").c_str(), FileUse::ReadData, kMostHostFileBytes);
    if (!groups) return 1;
    std::string_view rest = groups.text;
    while (!rest.empty()) {
        const std::string_view line = firstLine(rest);
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        const size_t first = line.find(':');
        const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) return 1;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        if (!path.starts_with('/') || path.find("/..") != std::string_view::npos ||
            path.find('\0') != std::string_view::npos)
            return 1;
        bool cpuController = false;
        for (size_t pos = 0; pos <= controllers.size();) {
            const size_t end = std::min(controllers.find(',', pos), controllers.size());
            cpuController = cpuController || controllers.substr(pos, end - pos) == "cpu";
            pos = end + 1;
        }
        std::optional<unsigned> quota = UINT32_MAX;
        if (line.substr(0, first) == "0" && controllers.empty())
            quota = quotaCpus(host.cgroups, path, true);
        else if (cpuController)
            quota = quotaCpus(host.cgroups + "/cpu", path, false);
        if (!quota) return 1;
        cpus = std::min(cpus, *quota);
    }
    return cpus;
}

unsigned availableWorkers(unsigned limit, const Host& host) {
    const unsigned cpus = cpusGiven(limit, host);
    if (cpus < 2) return cpus;
    // "0.50 0.40 0.30 3/210 4567": the tasks running now, this one included.
    // This process's CPU is not idle either: it writes what the workers
    // hand over.
    const WholeFile load = fileReadWhole((host.proc + "/loadavg").c_str(), FileUse::ReadData, kMostHostFileBytes);
    if (!load) return 1;
    const std::vector<std::string_view> w = words(firstLine(load.text));
    if (w.size() < 4) return 1;
    const std::optional<uint64_t> running = wholeNumber(w[3].substr(0, w[3].find('/')));
    if (!running || w[3].find('/') == std::string_view::npos) return 1;
    const uint64_t idle = host.onlineCpus > *running ? host.onlineCpus - *running : 0;
    return static_cast<unsigned>(std::max<uint64_t>(1, std::min<uint64_t>(cpus, idle)));
}

namespace {

size_t& fromWorkers() {
    static size_t items = 0;
    return items;
}

}  // namespace

size_t itemsFromWorkers() { return fromWorkers(); }

size_t composeInOrder(const Plan& plan, const Work& work, const std::function<void(std::string_view)>& write) {
    if (plan.workers < 2 || plan.count == 0 || plan.chunkItems == 0 || plan.slotBytes == 0) return 0;
    // Share 0 is the caller's own when it composes too: it starts on the
    // first turn at once, while the workers it forked start up.
    const bool here = static_cast<bool>(work.composeHere);
    const unsigned firstForked = here ? 1 : 0;
    const size_t slotsBytes = size_t{2} * plan.slotBytes * plan.workers;
    void* shared = ::mmap(nullptr, slotsBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return 0;
    char* const slots = static_cast<char*>(shared);
    const pid_t caller = ::getpid();

    std::vector<Channel> channels(plan.workers);
    std::vector<int> workerEnds(plan.workers, -1);
    bool started = true;
    for (unsigned w = firstForked; w < plan.workers && started; ++w) {
        int pair[2];
        if (systemCalls().socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            started = false;
            break;
        }
        channels[w].fd = pair[0];
        workerEnds[w] = pair[1];
    }
    for (unsigned w = firstForked; w < plan.workers && started; ++w) {
        const pid_t pid = systemCalls().fork();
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
    if (started && here && work.beginHere) work.beginHere(itemsOf(plan, 0));

    // The turns in order: the caller's own composed here, the others' from
    // their workers, piece by piece.
    size_t written = 0;
    for (size_t start = 0; started && start < plan.count; start += plan.chunkItems) {
        const unsigned w = static_cast<unsigned>((start / plan.chunkItems) % plan.workers);
        const size_t end = std::min(plan.count, start + plan.chunkItems);
        if (w < firstForked) {
            for (size_t i = start; i < end && started; ++i) {
                started = work.composeHere(i);
                if (started) written = i + 1;
            }
            continue;
        }
        const char* workerSlots = slots + size_t{2} * plan.slotBytes * w;
        while (started && written < end) {
            Message m{};
            if (!receive(channels[w].fd, &m, sizeof m)) {
                started = false;  // the worker died
            } else if (m.kind == kPiece && m.slot < 2 && m.length <= plan.slotBytes && m.end >= written &&
                       m.end <= end) {
                write(std::string_view(workerSlots + m.slot * plan.slotBytes, m.length));
                fromWorkers() += m.end - written;
                written = m.end;
                // A worker that cannot be told its slot is free (it died, or
                // the system is short of buffers) may never hand over more:
                // waiting for it could last for ever, so the caller goes on
                // alone.
                const uint32_t freed = m.slot;
                if (!sendAll(channels[w].fd, &freed, sizeof freed)) started = false;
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
