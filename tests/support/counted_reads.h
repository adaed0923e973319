#pragma once
// Counts the positional reads (pread through the system-call table) made
// while it lives, passing each on to the real call.
#include <unistd.h>

#include <utility>

#include "common/system_calls.h"

namespace tarvex_test {

class CountedReads {
public:
    CountedReads() : saved_(systemCalls().pread) {
        count_ = 0;
        systemCalls().pread = [](int fd, void* buffer, size_t length, off_t offset) -> ssize_t {
            ++count_;
            return ::pread(fd, buffer, length, offset);
        };
    }
    ~CountedReads() { systemCalls().pread = saved_; }
    CountedReads(const CountedReads&) = delete;
    CountedReads& operator=(const CountedReads&) = delete;
    // The reads since the last take.
    int take() { return std::exchange(count_, 0); }

private:
    static inline int count_ = 0;
    decltype(SystemCalls::pread) saved_;
};

}  // namespace tarvex_test
