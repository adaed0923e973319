#pragma once
// How a sequence POST's answer is shared out among forked workers
// (common/ordered_workers.h). Its own object file, so that a test program
// can link a rule of its own in place of this one (the equality test of the
// two paths on a small database); the programs link this one.
#include <cstddef>

struct PostWorkers {
    unsigned workers = 1;  // fewer than two: the program answers alone
    size_t chunkItems = 2048;
};

// For an answer of entries found entries.
PostWorkers postWorkersFor(size_t entries);
