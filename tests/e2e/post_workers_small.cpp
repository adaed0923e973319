// The worker rule of bv-seqfetch-small-workers, linked in place of the
// program's (seqfetch/post_workers.h): workers from 40 found entries on, in
// turns of 7 entries, on every CPU the host gives (affinity and cgroup
// quota) whatever its load, so that a small database takes the workers'
// path on any machine with two CPUs, and an affinity of one CPU the serial
// path. The count goes to standard error, and at exit how many entries the
// workers' texts answered, for the test to see which path answered.
//
// TARVEX_TEST_WORKER_DIES=signal makes the first worker forked end by that
// signal at once, before its first item, as the kernel may end one (out of
// memory, a crash) before it hands anything over.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "common/ordered_workers.h"
#include "seqfetch/post_workers.h"

namespace {

int dyingSignal = 0;
unsigned forked = 0;

void armWorkerDeath() {
    const char* rule = std::getenv("TARVEX_TEST_WORKER_DIES");
    if (rule == nullptr || std::sscanf(rule, "%d", &dyingSignal) != 1) return;
    ::pthread_atfork([] { ++forked; }, nullptr, [] {
        if (forked != 1) return;
        ::signal(dyingSignal, SIG_DFL);
        ::raise(dyingSignal);
        ::_exit(99);
    });
}

}  // namespace

PostWorkers postWorkersFor(size_t entries) {
    PostWorkers plan;
    plan.chunkItems = 7;
    if (entries >= 40) plan.workers = ordered_workers::cpusGiven(4, ordered_workers::thisHost());
    std::fprintf(stderr, "workers: %u\n", plan.workers);
    static const bool told = std::atexit([] {
        std::fprintf(stderr, "entries from workers: %zu\n", ordered_workers::itemsFromWorkers());
    }) == 0;
    (void)told;
    static const bool armed = (armWorkerDeath(), true);
    (void)armed;
    return plan;
}
