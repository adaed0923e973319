#pragma once
// Long answers composed by forked worker processes and written in order by
// the process that asked. Workers are copies of the caller (open files,
// mappings, the request as read so far), so a worker needs no set-up of its
// own, and nothing of the caller's (logs, locks, the job, the output) is
// touched by two threads: a worker only composes texts and hands them over
// through shared memory; the caller alone writes them.
//
// Items 0 .. count-1 are dealt out in turns of chunkItems: turn t goes to
// share t % workers. The caller may compose share 0 itself (in place, as
// it answers alone), so that it forks one worker fewer and does not wait
// idle; each other share is a forked worker's. An item a worker cannot
// answer by itself (it has something to report, or its text is larger than
// a slot) stops the workers there; a worker that dies stops them too, and
// so do a message between a worker and the caller that cannot be sent
// either way and an item the caller's own share cannot go on from. The
// caller is then told how many items from the start it has written, and
// answers the rest itself, as it answers a request too small for workers.
//
// The workers end with the caller, whatever ends it (PR_SET_PDEATHSIG), and
// are waited for before composeInOrder returns. A worker that stops
// answering without ending (stopped, or blocked in a read) is waited for:
// the caller would block on the same read, and the web server's time-out,
// which ends the caller, ends the workers with it.
//
// The caller must be single-threaded (a fork copies only the thread that
// calls it).
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ordered_workers {

struct Plan {
    size_t count = 0;
    // The processes that compose, the caller one of them when it composes
    // too (Work::composeHere). Fewer than two: no worker starts and
    // nothing is written.
    unsigned workers = 0;
    size_t chunkItems = 2048;
    // The most a worker hands over at once (an item's largest text); each
    // worker has two slots.
    size_t slotBytes = size_t{4} << 20;
    // A worker hands its texts over once they come to this much (and at the
    // end of each turn): the pages of the slots and of a worker's pending
    // texts that are touched, each a page fault in the worker and in the
    // caller, stay few, where pieces as large as a slot touched them all.
    size_t pieceBytes = size_t{256} << 10;
};

// What a worker may do: compose texts, nothing else. Every effect it has
// outside its texts (a log line, a report, a mail, a job record, a file
// written, a counter the caller reads later) would be lost with the worker
// and happen only on hosts that have workers; so a worker holds its reports
// (error_reporter's holdReports) and answers false for an item whose
// composition made one, or that needs anything but composing: the caller
// then does that item, and every later one, itself, as the serial path.
struct Work {
    // In a worker, before its first item: the items it will compose, in
    // the order it composes them. False when what it did needs the caller
    // (a report held, data lost): the worker stops before its first item.
    std::function<bool(const std::vector<size_t>& items)> begin;
    // In a worker: appends item i's text to text and answers true, or
    // answers false when the item needs the caller (what it appended is
    // then dropped). text is the same string at every call of a worker,
    // holding the texts not yet handed over.
    std::function<bool(size_t i, std::string& text)> compose;
    // When set, the caller composes a share of the turns too, and forks
    // one worker fewer: composeHere answers item i in the caller, written
    // in place as the serial path writes it, and returns false when the
    // answer cannot go on from there (item i then counts as not written).
    // beginHere is given the caller's items first, after the workers
    // forked.
    std::function<void(const std::vector<size_t>& items)> beginHere;
    std::function<bool(size_t i)> composeHere;
};

// What the host gives a process, and where it reads the rest: the cgroup
// of /proc/self/cgroup, its CPU quota under the cgroup folder (cgroup v2
// cpu.max, v1 cpu/cpu.cfs_quota_us over cpu.cfs_period_us, of the group
// and the groups above it), the tasks that run now (the fourth field of
// /proc/loadavg, "running/total").
struct Host {
    unsigned allowedCpus = 1;  // the affinity mask
    unsigned onlineCpus = 1;
    std::string proc = "/proc";
    std::string cgroups = "/sys/fs/cgroup";
};
// This process's host.
Host thisHost();

// CPUs the host gives this process: its affinity mask, bounded by its
// cgroup's CPU quota, at most limit. 1 on anything odd (a quota or a
// cgroup file that does not read as one).
unsigned cpusGiven(unsigned limit, const Host& host);

// Workers to start now: the CPUs given, no more than are idle (online CPUs
// less the tasks running, this process one of them). 1 (none) when fewer
// than two CPUs are idle, or the load cannot be read.
unsigned availableWorkers(unsigned limit, const Host& host);
inline unsigned availableWorkers(unsigned limit) { return availableWorkers(limit, thisHost()); }

// Runs the plan; write is called in the caller's process with the texts in
// item order. Returns how many items from item 0 on have been written in
// full (0 when no worker could be started).
size_t composeInOrder(const Plan& plan, const Work& work, const std::function<void(std::string_view)>& write);

// How many items this process has written from texts its workers composed,
// over all its composeInOrder calls: which path answered, for the tests.
size_t itemsFromWorkers();

}  // namespace ordered_workers
