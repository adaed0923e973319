#pragma once
// The process helpers that report a failure: the unnamed lock of a run, and
// the end of the answer on standard output.
#include <cstdio>
#include <memory>

class bv_winmutex;

// Creates an unnamed lock; on failure stores null and reports M509 (fatal).
void createMutexHandle(bv_winmutex*& slot);
// The same, owned by the caller.
std::unique_ptr<bv_winmutex> createOwnedMutex();

// Flushes out at the end of a run. When the answer could not be written
// (the flush or the stream fails, or closing a duplicate of its descriptor
// reports a deferred write error) this is logged as M46 and a line goes to
// standard error; the status then becomes (46 mod 255) + 1 unless it was
// non-zero already. Otherwise status is returned unchanged.
int finishStandardOutput(std::FILE* out, int status, int job, int line, const char* module);
