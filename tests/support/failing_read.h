#pragma once
// A file whose reading fails part-way, as on a disk's I/O error, for one
// scope: the first open of `path` (as the code opens it) gets a pipe that
// holds `firstPart` and then has nothing to give (its read fails with
// EAGAIN), while the descriptor's status is that of the file on disk, so it
// passes for the regular file. Later opens get the file itself. Replaces the
// open and fstat entries of systemCalls(); one at a time per process.
#include <string>
#include <sys/stat.h>

#include "common/system_calls.h"

namespace tarvex_test {

class ReadFailingPartWay {
public:
    ReadFailingPartWay(const std::string& path, const std::string& firstPart);
    ~ReadFailingPartWay();
    ReadFailingPartWay(const ReadFailingPartWay&) = delete;
    ReadFailingPartWay& operator=(const ReadFailingPartWay&) = delete;

    // Whether the file was opened (and so read) through the failing pipe.
    bool met() const;

private:
    static int open(const char* path, int flags, mode_t mode);
    static int fstat(int fd, struct stat* st);

    SystemCalls saved_;
};

}  // namespace tarvex_test
