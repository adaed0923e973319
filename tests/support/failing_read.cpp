/*
 * Diverts the first open of one path to a pipe preloaded with a chosen prefix, and makes fstat on
 * that pipe report the file on disk. The constructor saves the whole system-call table, copies it
 * into file-scope state that the static hooks read, and installs the open and fstat hooks. The
 * destructor puts back only those two entries and closes the pipe's write end. The hooks are plain
 * function pointers, so everything they need lives in the variables below.
 */
#include "support/failing_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace tarvex_test {

namespace {

ReadFailingPartWay* active = nullptr;
SystemCalls real;
std::string name;
std::string part;
struct stat pipeStatus;
int writeEnd = -1;

}  // namespace

ReadFailingPartWay::ReadFailingPartWay(const std::string& path, const std::string& firstPart) {
    // Checked before any change, since a second object would overwrite the shared path, prefix and
    // saved calls of the first.
    if (active != nullptr) throw std::logic_error("one failing read at a time");
    active = this;
    saved_ = systemCalls();
    real = saved_;
    name = path;
    part = firstPart;
    writeEnd = -1;
    systemCalls().open = &ReadFailingPartWay::open;
    systemCalls().fstat = &ReadFailingPartWay::fstat;
}

ReadFailingPartWay::~ReadFailingPartWay() {
    systemCalls().open = saved_.open;
    systemCalls().fstat = saved_.fstat;
    if (writeEnd >= 0) ::close(writeEnd);
    writeEnd = -1;
    active = nullptr;
}

bool ReadFailingPartWay::met() const { return writeEnd >= 0; }

int ReadFailingPartWay::open(const char* path, int flags, mode_t mode) {
    // Any other path, and every open after the diverted one, goes to the saved real open.
    if (name != path || writeEnd >= 0) return real.open(path, flags, mode);
    int ends[2];
    // The write end stays open, so once the prefix is drained a read finds no data rather than end
    // of file, and O_NONBLOCK turns that into EAGAIN instead of a wait.
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
    // A pipe takes 64 KiB before a write would wait: enough for a fixture.
    if (::write(ends[1], part.data(), part.size()) != static_cast<ssize_t>(part.size()) ||
        real.fstat(ends[0], &pipeStatus) != 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        // Set after the closes so that close cannot change it.
        errno = EIO;
        return -1;
    }
    writeEnd = ends[1];
    return ends[0];
}

int ReadFailingPartWay::fstat(int fd, struct stat* st) {
    const int rc = real.fstat(fd, st);
    // The pipe is recognised by the inode and device recorded at open; stat of the real path then
    // gives the regular file's type and size.
    if (rc == 0 && writeEnd >= 0 && S_ISFIFO(st->st_mode) && st->st_ino == pipeStatus.st_ino &&
        st->st_dev == pipeStatus.st_dev)
        return real.stat(name.c_str(), st);
    return rc;
}

}  // namespace tarvex_test
