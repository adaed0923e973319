#pragma once
// Writes to one file fail as on a full disk (ENOSPC), for one scope: the
// file is told by its inode, as `path` names it at each write, so that a
// file the code creates later under that name is met too; writes to every
// other file (the error log's among them) go through. Replaces the write
// and pwrite entries of systemCalls(); one at a time per process.
#include <string>

#include "common/system_calls.h"

namespace tarvex_test {

class FullDiskFor {
public:
    explicit FullDiskFor(const std::string& path);
    ~FullDiskFor();
    FullDiskFor(const FullDiskFor&) = delete;
    FullDiskFor& operator=(const FullDiskFor&) = delete;

private:
    static ssize_t write(int fd, const void* data, size_t count);
    static ssize_t pwrite(int fd, const void* data, size_t count, off_t offset);

    SystemCalls saved_;
};

}  // namespace tarvex_test
