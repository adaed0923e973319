#pragma once
// Long answers composed by forked worker processes and written in order by
// the process that asked. Workers are copies of the caller (open files,
// mappings, the request as read so far), so a worker needs no set-up of its
// own, and nothing of the caller's (logs, locks, the job, the output) is
// touched by two threads: a worker only composes texts and hands them over
// through shared memory; the caller alone writes them.
//
// Items 0 .. count-1 are dealt out in turns of chunkItems: turn t goes to
// worker t % workers. An item a worker cannot answer by itself (it has
// something to report, or its text is larger than a slot) stops the
// workers there; a worker that dies stops them too. The caller is then told
// how many items from the start it has written, and answers the rest
// itself, as it answers a request too small for workers.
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
    // Fewer than two: no worker starts and nothing is written.
    unsigned workers = 0;
    size_t chunkItems = 2048;
    // The most a worker hands over at once; each worker has two slots.
    size_t slotBytes = size_t{4} << 20;
};

struct Work {
    // In a worker, before its first item: the items it will compose, in
    // the order it composes them.
    std::function<void(const std::vector<size_t>& items)> begin;
    // In a worker: appends item i's text to text and answers true, or
    // answers false when the item needs the caller (text is then dropped).
    std::function<bool(size_t i, std::string& text)> compose;
};

// Workers the machine offers this process: CPUs it may run on, at most
// limit.
unsigned availableWorkers(unsigned limit);

// Runs the plan; write is called in the caller's process with the texts in
// item order. Returns how many items from item 0 on have been written in
// full (0 when no worker could be started).
size_t composeInOrder(const Plan& plan, const Work& work, const std::function<void(std::string_view)>& write);

}  // namespace ordered_workers
