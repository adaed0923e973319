#include "seqfetch/post_workers.h"

#include "common/ordered_workers.h"

namespace {

// Answers of at least this many entries are composed by up to kMostWorkers
// processes, the program and the workers it forks: below it the walk over
// the whole database, which the program makes before any worker starts,
// takes most of the time.
constexpr size_t kWorkersFrom = 16384;
// Four processes answer a long POST in half the time of one for a tenth
// more CPU; each one more saves less time than the CPU it adds (eight: a
// fifth of the time less than four, for a tenth more CPU again), on a host
// whose other requests want the CPUs too.
constexpr unsigned kMostWorkers = 4;
// Entries of a worker's turn: a turn's texts (some 400 KB of titles,
// sequences, lengths and pI) fit the two pieces a worker holds ahead
// (ordered_workers::Plan::pieceBytes), so that no worker waits for the
// program while its turn is still to come, without slots as large as
// 2,048 entries' texts, whose pages each worker and the program fault in.
constexpr size_t kTurnEntries = 512;

}  // namespace

PostWorkers postWorkersFor(size_t entries) {
    PostWorkers plan;
    plan.chunkItems = kTurnEntries;
    // Only CPUs that are idle now: on a busy server a worker would take a
    // CPU from another request and save no time.
    if (entries >= kWorkersFrom) plan.workers = ordered_workers::availableWorkers(kMostWorkers);
    return plan;
}
