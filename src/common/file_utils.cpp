#include "common/file_utils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "common/io_utils.h"
#include "common/run_identity.h"
#include "common/system_calls.h"
#include "pal/system_text.h"

namespace {

// The locks are held for microseconds, so a waiter tries again every few
// milliseconds; it gives up after as long as ten tries one second apart took
// (the first try plus nine seconds).
constexpr int64_t kLockWaitBoundMs = 9000;
constexpr uint32_t kLockRetryMs = 2;

// Classic POSIX record locks belong to the process and vanish when any
// descriptor of the file is closed -- a log writer closing its own stream
// would drop a lock that another part of the process still relies on. OFD
// locks belong to the open file description and conflict with every other
// description, in this process or another.
// 0, or the system's code.
int setRegionLock(int fd, short type, int64_t offset, int64_t length) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    return systemCalls().lockRegion(fd, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
}

// 0, or the system's code of the call that failed.
int regionLock(int fd, int64_t offset, int64_t length, bool unlock) {
    // A descriptor that cannot report its position (closed, a pipe) cannot
    // hold a region lock either.
    if (systemCalls().lseek(fd, 0, SEEK_CUR) < 0) return errno;
    if (offset < 0) return EINVAL;
    if (unlock) return setRegionLock(fd, F_UNLCK, offset, length);
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return errno;
    short type = (flags & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
    const SystemCalls& calls = systemCalls();
    const int64_t giveUp = calls.monotonicMilliseconds() + kLockWaitBoundMs;
    for (;;) {
        const int err = setRegionLock(fd, type, offset, length);
        if (err == 0) return 0;
        if ((err != EAGAIN && err != EACCES && err != EINTR) || calls.monotonicMilliseconds() >= giveUp) return err;
        calls.sleepMilliseconds(kLockRetryMs);
    }
}

// The fault of a region lock call that failed with error; none without one.
FileFault regionFault(const char* operation, const char* path, int error) {
    if (error == 0) return {};
    return FileFault{operation, path ? path : "", error, {}};
}

}  // namespace

std::string FileFault::reason() const { return getSystemErrorText(static_cast<uint32_t>(error)); }

FileFault fileLockRegion(int fd, int64_t offset, int64_t length, const char* path) {
    return regionFault("lock", path, regionLock(fd, offset, length, false));
}

FileFault fileUnlockRegion(int fd, int64_t offset, int64_t length, const char* path) {
    return regionFault("unlock", path, regionLock(fd, offset, length, true));
}

bool fileExists(const char* path, bool) {
    struct stat st;
    if (!path) return false;
    return systemCalls().stat(osPath(path).c_str(), &st) == 0;
}

int64_t fileSize(const char* path) {
    struct stat st;
    if (!path || systemCalls().stat(osPath(path).c_str(), &st) != 0) return 0;
    return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

int64_t fileSeek(int fd, int64_t offset, int origin) {
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    return static_cast<int64_t>(systemCalls().lseek(fd, static_cast<off_t>(offset), whence));
}

namespace {

// Keeps an open descriptor only when it is a regular file (see fileOpen),
// its status left in st; error is the open's code when fd is -1. The code
// of what was refused, 0 when fd is kept.
int keepRegularOnly(int fd, int error, struct stat& st) {
    if (fd < 0) {
        // The open's own refusal of a socket, of a FIFO no one reads (opened
        // to be written) or of a device without its driver.
        return error == ENXIO ? static_cast<int>(NARROW_CHAR_PAL::kErrorFileNotRegular) : error;
    }
    int err = 0;
    if (systemCalls().fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : static_cast<int>(NARROW_CHAR_PAL::kErrorFileNotRegular);
    if (err != 0) ::close(fd);
    return err;
}

// The descriptor kept, or the open's fault with code error.
OpenedFile opened(int fd, int error, const char* path) {
    if (error == 0) return OpenedFile{fd, {}};
    return OpenedFile{-1, FileFault{"open", path, error, {}}};
}

// The descriptor of an open that gave fd (error its code when fd is -1),
// moved off the standard streams and kept only when regular.
OpenedFile keptRegular(int fd, int error, struct stat& st, const char* path) {
    if (fd >= 0) {
        fd = moveOffStandardStreams(fd);
        if (fd < 0) error = errno;
    }
    return opened(fd, keepRegularOnly(fd, error, st), path);
}

}  // namespace

OpenedFile fileOpen(const char* path, FileUse use, int flags, mode_t mode, struct stat* status) {
    if (!path) return OpenedFile{-1, FileFault{"open", "", EFAULT, {}}};
    const std::string name = osPath(path);
    struct stat st;
    int how = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    switch (use) {
        case FileUse::ReadAdministrators:
            // Read before a run as root gives root up: whoever could change
            // the file, or a folder on its way, could steer the whole run.
            if (brenvik::effectiveUser() == 0) {
                const int fd = brenvik::openRootsOwnFile(name);
                OpenedFile file = keptRegular(fd, fd < 0 ? errno : 0, status ? *status : st, path);
                if (file.fault.error == static_cast<int>(NARROW_CHAR_PAL::kErrorFolderOpenToOthers))
                    file.fault.refusal = brenvik::rootsOwnFileRefusal();
                return file;
            }
            how |= O_RDONLY;
            break;
        case FileUse::ReadData:
            if (brenvik::rootWithoutIdentity()) {
                const int fd = brenvik::openDataAsRootWithoutIdentity(name);
                return keptRegular(fd, fd < 0 ? errno : 0, status ? *status : st, path);
            }
            how |= O_RDONLY;
            break;
        case FileUse::WriteInPlace:
            how |= (flags & ~O_TRUNC) | O_NOFOLLOW;
            break;
        case FileUse::CreateNew:
            how |= flags | O_CREAT | O_EXCL;
            break;
    }
    int fd;
    do {
        fd = systemCalls().open(name.c_str(), how, mode);
    } while (fd < 0 && errno == EINTR);
    int error = fd < 0 ? errno : 0;
    if (error == ELOOP && use == FileUse::WriteInPlace) error = static_cast<int>(NARROW_CHAR_PAL::kErrorFileIsLink);
    // A file a run as root could read before it worked as the web server's
    // user: the reason names that user and the fix.
    if (error == EACCES && use == FileUse::ReadData && NARROW_CHAR_PAL::hasSwitchedIdentity())
        error = static_cast<int>(NARROW_CHAR_PAL::kErrorFileNotReadable);
    // A file the programs write that is there but not theirs to write (one
    // restored from elsewhere, one a root run made before it gave root up):
    // the reason says what to do.
    if (error == EACCES && use == FileUse::WriteInPlace && (flags & O_ACCMODE) != O_RDONLY &&
        systemCalls().lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        error = static_cast<int>(NARROW_CHAR_PAL::kErrorFileNotWritable);
    OpenedFile file = keptRegular(fd, error, status ? *status : st, path);
    if (!file || use != FileUse::WriteInPlace || (flags & O_TRUNC) == 0) return file;
    if (systemCalls().ftruncate(file.fd, 0) == 0) {
        if (status) status->st_size = 0;
        return file;
    }
    error = errno;
    ::close(file.fd);
    return opened(-1, error, path);
}

ReadStream fileReadStream(const char* path, FileUse use) {
    const OpenedFile file = fileOpen(path, use);
    if (!file) return ReadStream{nullptr, file.fault};
    if (FILE* f = fdopen(file.fd, "r")) return ReadStream{f, {}};
    const int err = errno;
    ::close(file.fd);
    return ReadStream{nullptr, FileFault{"fdopen", path, err, {}}};
}

OpenedFile fileCreateTemporary(const std::string& prefix, std::string& name, bool privateToOwner) {
    name = prefix + "XXXXXX";
    // mkostemp creates exclusively (a link planted under the name makes it
    // fail) and mode 0600; a temporary that becomes a shared file gets the
    // mode any new file gets.
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return OpenedFile{-1, FileFault{"create", name, errno, {}}};
    fd = moveOffStandardStreams(fd);
    bool made = fd >= 0;
    if (made && !privateToOwner) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        made = ::fchmod(fd, 0666 & ~mask) == 0;
    }
    if (!made) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(name.c_str());
        return OpenedFile{-1, FileFault{"create", name, err, {}}};
    }
    return OpenedFile{fd, {}};
}

namespace {

// The loop of both write-alls: write(piece, bytes, done) writes a piece of
// the data, done bytes into it.
template <class Write>
Written writeAllBy(const void* data, size_t length, Write write) {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < length) {
        const size_t piece = std::min(length - done, static_cast<size_t>(INT_MAX));
        ssize_t n = write(p + done, piece, done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Written{errno};
        }
        if (n == 0) return Written{EIO};
        done += static_cast<size_t>(n);
    }
    return {};
}

}  // namespace

Written fileWriteAll(int fd, const void* data, size_t length) {
    return writeAllBy(data, length,
                      [fd](const char* p, size_t piece, size_t) { return systemCalls().write(fd, p, piece); });
}

Written fileWriteAllAt(int fd, const void* data, size_t length, uint64_t offset) {
    return writeAllBy(data, length, [fd, offset](const char* p, size_t piece, size_t done) {
        return systemCalls().pwrite(fd, p, piece, static_cast<off_t>(offset + done));
    });
}

namespace {

// fileReadWholeFrom once the file's status is known (statusError: the
// fstat's failure, 0 when st holds it); the fault names path.
WholeFile readWholeKnown(int fd, const char* path, const struct stat& st, int statusError, size_t maxBytes,
                         int64_t* sizeAtOpen) {
    WholeFile whole;
    std::string& text = whole.text;
    if (sizeAtOpen) *sizeAtOpen = 0;
    int error = statusError;
    if (error == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > maxBytes)
        error = EFBIG;
    // Read straight into the text: room for the size the file has and one
    // byte more, so that the read that finds its end needs no more.
    constexpr size_t kPiece = 1 << 16;
    if (error == 0) text.reserve(S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) + 1 : kPiece);
    if (error == 0 && sizeAtOpen && S_ISREG(st.st_mode)) *sizeAtOpen = static_cast<int64_t>(st.st_size);
    while (error == 0) {
        const size_t have = text.size();
        // Never more than one byte past the bound: enough to tell a file
        // that is too large.
        const size_t limit = have < maxBytes ? maxBytes - have : 0;
        const size_t most = limit < kPiece ? limit + 1 : kPiece;
        if (have == text.capacity()) text.reserve(have + most);
        const size_t want = std::min(text.capacity() - have, limit < kPiece ? limit + 1 : limit);
        text.resize(have + want);
        const long n = fileRead(fd, text.data() + have, want);
        text.resize(have + static_cast<size_t>(n > 0 ? n : 0));
        if (n < 0) error = errno;
        if (n <= 0) break;
        // A file that grows while it is read, or a device, is held to the
        // same bound.
        if (text.size() > maxBytes) {
            text.resize(have);
            error = EFBIG;
            break;
        }
    }
    if (error != 0) whole.fault = FileFault{"read", path ? path : "", error, {}};
    return whole;
}

}  // namespace

WholeFile fileReadWhole(const char* path, FileUse use, size_t maxBytes) {
    struct stat st;
    const OpenedFile file = fileOpen(path, use, 0, 0, &st);
    if (!file) {
        WholeFile whole;
        whole.fault = file.fault;
        return whole;
    }
    WholeFile whole = readWholeKnown(file.fd, path, st, 0, maxBytes, nullptr);
    ::close(file.fd);
    return whole;
}

WholeFile fileReadWholeFrom(int fd, const char* path, size_t maxBytes, int64_t* sizeAtOpen) {
    struct stat st;
    const int statusError = systemCalls().fstat(fd, &st) != 0 ? errno : 0;
    return readWholeKnown(fd, path, st, statusError, maxBytes, sizeAtOpen);
}

long fileRead(int fd, void* buffer, size_t count) {
    ssize_t n;
    do {
        n = systemCalls().read(fd, buffer, count);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

int fileReplaceWhole(const std::string& path, const std::string& temporaryPrefix, const std::string& data) {
    std::string temporary;
    const OpenedFile file = fileCreateTemporary(temporaryPrefix, temporary);
    if (!file) return file.fault.error;
    const int fd = file.fd;
    int error = fileWriteAll(fd, data).error;
    if (error == 0 && systemCalls().fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temporary.c_str());
    return error;
}

long fileReadAt(int fd, void* buffer, size_t length, uint64_t offset) {
    char* p = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < length) {
        const ssize_t n = systemCalls().pread(fd, p + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && got == 0) return -1;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<long>(got);
}

int fileClose(int fd) { return ::close(fd); }

namespace {

// True when the byte at pos is an LF (one byte is read to decide).
bool lfAt(int fd, int64_t pos) {
    char c;
    ssize_t n;
    do {
        n = systemCalls().pread(fd, &c, 1, static_cast<off_t>(pos));
    } while (n < 0 && errno == EINTR);
    return n == 1 && c == '\n';
}

}  // namespace

int fileReadLine(int fd, char* buffer, size_t size, bool& lineEnd, bool skip, bool& endOfFile) {
    for (;;) {
        lineEnd = false;
        endOfFile = true;
        if (size == 0) return 0;
        buffer[0] = '\0';
        if (size == 1) return 0;
        int64_t p = systemCalls().lseek(fd, 0, SEEK_CUR);
        if (p < 0) return 0;
        long n = fileRead(fd, buffer, size - 1);
        if (n <= 0) {
            // Nothing was read: the read area stays as it was.
            systemCalls().lseek(fd, static_cast<off_t>(p), SEEK_SET);
            return 0;
        }
        endOfFile = false;
        size_t count = static_cast<size_t>(n);
        size_t i = 0;
        while (i < count && buffer[i] != '\r' && buffer[i] != '\n') ++i;
        size_t consumed = i;
        if (i < count) {
            lineEnd = true;
            ++consumed;
            if (buffer[i] == '\r') {
                bool lf = i + 1 < count ? buffer[i + 1] == '\n' : lfAt(fd, p + static_cast<int64_t>(i) + 1);
                if (lf) ++consumed;
            }
        }
        buffer[i] = '\0';
        systemCalls().lseek(fd, static_cast<off_t>(p + static_cast<int64_t>(consumed)), SEEK_SET);
        if (skip && lineEnd && (i == 0 || buffer[0] == '#' || buffer[0] == ';')) continue;
        return static_cast<int>(i);
    }
}
