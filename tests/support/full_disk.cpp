/*
 * Swaps the write and pwrite entries of systemCalls() for hooks that fail with ENOSPC on one file
 * and pass every other write to the table saved at construction. The destructor puts back only
 * those two entries.
 */
#include "support/full_disk.h"

#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>

namespace tarvex_test {

namespace {

FullDiskFor* active = nullptr;
SystemCalls real;
std::string fullFile;

// The path is statted afresh at each call, so a file created under that name later still matches;
// if either stat fails, the write goes through.
bool isFullFile(int fd) {
    struct stat mine, named;
    return real.fstat(fd, &mine) == 0 && real.stat(fullFile.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
           mine.st_ino == named.st_ino;
}

}  // namespace

FullDiskFor::FullDiskFor(const std::string& path) {
    if (active != nullptr) throw std::logic_error("one full disk at a time");
    active = this;
    saved_ = systemCalls();
    real = saved_;
    fullFile = path;
    systemCalls().write = &FullDiskFor::write;
    systemCalls().pwrite = &FullDiskFor::pwrite;
}

FullDiskFor::~FullDiskFor() {
    systemCalls().write = saved_.write;
    systemCalls().pwrite = saved_.pwrite;
    active = nullptr;
}

ssize_t FullDiskFor::write(int fd, const void* data, size_t count) {
    if (!isFullFile(fd)) return real.write(fd, data, count);
    errno = ENOSPC;
    return -1;
}

ssize_t FullDiskFor::pwrite(int fd, const void* data, size_t count, off_t offset) {
    if (!isFullFile(fd)) return real.pwrite(fd, data, count, offset);
    errno = ENOSPC;
    return -1;
}

}  // namespace tarvex_test
