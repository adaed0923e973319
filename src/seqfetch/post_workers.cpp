#include "seqfetch/post_workers.h"

#include "common/ordered_workers.h"

namespace {

// Answers of at least this many entries are composed by up to kMostWorkers
// forked workers: below it the walk over the whole database, which one
// process makes before any worker starts, takes most of the time.
constexpr size_t kWorkersFrom = 16384;
constexpr unsigned kMostWorkers = 8;

}  // namespace

PostWorkers postWorkersFor(size_t entries) {
    PostWorkers plan;
    // Only CPUs that are idle now: on a busy server a worker would take a
    // CPU from another request and save no time.
    if (entries >= kWorkersFrom) plan.workers = ordered_workers::availableWorkers(kMostWorkers);
    return plan;
}
