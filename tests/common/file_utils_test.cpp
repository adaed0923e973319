#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/bv_filesystem.h"
#include "common/file_reports.h"
#include "common/file_utils.h"
#include "common/run_identity.h"
#include "common/log_files.h"
#include "common/system_calls.h"
#include "pal/system_text.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using tarvex_test::TempDir;
using tarvex_test::writeFile;

namespace {

// Whether another open file description could lock the region now.
bool regionFree(const std::string& path, int64_t offset, int64_t length, short type = F_WRLCK) {
    int fd = open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    bool ok = fcntl(fd, F_OFD_SETLK, &fl) == 0;
    close(fd);
    return ok;
}

// Runs body in a child process; returns its exit status.
template <typename F>
int inChild(F body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

}  // namespace

TEST(FileLock, HeldRangeRefusedElsewhereAndSurvivesClosingOtherDescriptors) {
    TempDir dir("lock");
    std::string path = dir.file("log.txt");
    writeFile(path, "0123456789");
    int fd = fileOpen(path.c_str(), FileUse::WriteInPlace, O_RDWR | O_CREAT | O_TRUNC).fd;
    ASSERT_GE(fd, 3);
    ASSERT_EQ(fileSeek(fd, 7, 0), 7);
    ASSERT_EQ(lockFileRegion(fd, 0, 4, path.c_str(), true), 0);
    EXPECT_EQ(fileSeek(fd, 0, 1), 7) << "the lock keeps the file position";

    // Closing another descriptor of the same file in the holder keeps the lock.
    int other = open(path.c_str(), O_RDONLY);
    close(other);
    EXPECT_EQ(inChild([&] { return regionFree(path, 0, 4) ? 1 : 0; }), 0) << "another process got the held range";
    EXPECT_EQ(inChild([&] { return regionFree(path, 4, 4) ? 0 : 1; }), 0) << "bytes outside the range are free";

    // A waiter gets the range once the holder lets go in the middle of its
    // tries.
    {
        tarvex_test::FakeClock clock;
        clock.onPause = [&](int64_t elapsed) {
            if (elapsed >= 1500 && fd >= 0) {
                EXPECT_EQ(unlockFileRegion(fd, 0, 4, path.c_str(), true), 0);
                fileClose(fd);
                fd = -1;
            }
        };
        int waiter = fileOpen(path.c_str(), FileUse::WriteInPlace, O_RDWR | O_CREAT | O_TRUNC).fd;
        EXPECT_EQ(lockFileRegion(waiter, 0, 4, path.c_str(), true), 0) << "the retry did not get the released range";
        EXPECT_EQ(fd, -1) << "got the range while it was held";
        fileClose(waiter);
    }
    if (fd >= 0) fileClose(fd);
}

TEST(FileLock, GivesUpAfterTenTriesOneSecondApart) {
    TempDir dir("lock");
    std::string path = dir.file("log.txt");
    writeFile(path, "x");
    int fd = fileOpen(path.c_str(), FileUse::WriteInPlace, O_RDWR | O_CREAT | O_TRUNC).fd;
    ASSERT_EQ(lockFileRegion(fd, 0, 4, path.c_str(), true), 0);
    int waiter = fileOpen(path.c_str(), FileUse::WriteInPlace, O_RDWR | O_CREAT | O_TRUNC).fd;
    tarvex_test::FakeClock clock;
    EXPECT_EQ(lockFileRegion(waiter, 0, 4, path.c_str(), true), -1);
    // As long as ten tries one second apart take, tried every few
    // milliseconds meanwhile.
    EXPECT_GE(clock.elapsedMs(), 9000);
    EXPECT_LT(clock.elapsedMs(), 9100);
    EXPECT_GT(clock.pauses(), 100);
    fileClose(waiter);
    fileClose(fd);
}

// What the file system answers a lock request decides between waiting and
// giving up: a held range (EAGAIN, EACCES) and an interrupted call are
// tried again until they give way; a refusal (no locks on this file system,
// ENOLCK) ends the wait at once rather than after nine seconds.
TEST(FileLock, InjectedAnswersAreWaitedOutOrEndTheWait) {
    struct Case {
        const char* name;
        int error;
        int failures;  // before the lock is granted; -1: never
        int result;
        int pauses;
    };
    const Case cases[] = {
        {"held", EAGAIN, 3, 0, 3},
        {"held (EACCES)", EACCES, 1, 0, 1},
        {"interrupted", EINTR, 2, 0, 2},
        {"refused", ENOLCK, -1, -1, 0},
        {"failing device", EIO, -1, -1, 0},
    };
    TempDir dir("lock");
    const std::string path = dir.file("job");
    writeFile(path, "1");
    static int error;
    static int failuresLeft;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = fileOpen(path.c_str(), FileUse::WriteInPlace, O_RDWR).fd;
        tarvex_test::FakeClock clock;
        const SystemCalls saved = systemCalls();
        error = c.error;
        failuresLeft = c.failures;
        systemCalls().lockRegion = [](int fd, int command, struct flock* region) {
            if (failuresLeft == 0) return ::fcntl(fd, command, region);
            if (failuresLeft > 0) --failuresLeft;
            errno = error;
            return -1;
        };
        const FileFault fault = fileLockRegion(fd, 0, 4, path.c_str());
        EXPECT_EQ(fault ? -1 : 0, c.result);
        if (c.result != 0) {
            EXPECT_STREQ(fault.operation, "lock");
            EXPECT_EQ(fault.error, c.error);
        }
        systemCalls() = saved;
        EXPECT_EQ(clock.pauses(), c.pauses);
        EXPECT_EQ(regionFree(path, 0, 4), c.result != 0) << "the lock granted in the end is held";
        fileClose(fd);
    }
}

// The holder lets go after 300 ms: the waiter gets the range soon after, not
// at the next whole second.
TEST(FileLock, AShortHoldDelaysAWaiterOnlyAsLongAsItLasts) {
    TempDir dir("lock");
    std::string path = dir.file("job");
    writeFile(path, "1");
    int holder = fileOpen(path.c_str(), FileUse::WriteInPlace, O_RDWR | O_CREAT | O_TRUNC).fd;
    ASSERT_EQ(lockFileRegion(holder, 0, 4, path.c_str(), true), 0);
    EXPECT_FALSE(regionFree(path, 0, 4)) << "the holder has the range";
    int fd = fileOpen(path.c_str(), FileUse::WriteInPlace, O_RDWR | O_CREAT | O_TRUNC).fd;
    tarvex_test::FakeClock clock;
    int64_t released = -1;
    clock.onPause = [&](int64_t elapsed) {
        if (elapsed >= 300 && released < 0) {
            EXPECT_EQ(unlockFileRegion(holder, 0, 4, path.c_str(), true), 0);
            released = elapsed;
        }
    };
    EXPECT_EQ(lockFileRegion(fd, 0, 4, path.c_str(), true), 0);
    ASSERT_GE(released, 300);
    EXPECT_LT(clock.elapsedMs() - released, 50);
    fileClose(fd);
    fileClose(holder);
}

TEST(FileLock, ReadOnlyDescriptorsShareAndBadDescriptorsFail) {
    TempDir dir("lock");
    std::string path = dir.file("data");
    writeFile(path, "abcd");
    int fd = fileOpen(path.c_str(), FileUse::ReadData).fd;
    ASSERT_EQ(lockFileRegion(fd, 0, 4, path.c_str(), true), 0);
    EXPECT_TRUE(regionFree(path, 0, 4, F_RDLCK));
    EXPECT_FALSE(regionFree(path, 0, 4, F_WRLCK));
    EXPECT_EQ(unlockFileRegion(fd, 0, 4, path.c_str(), true), 0);
    EXPECT_TRUE(regionFree(path, 0, 4, F_WRLCK));
    fileClose(fd);
    EXPECT_EQ(lockFileRegion(fd, 0, 4, path.c_str(), true), -1);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(lockFileRegion(fds[0], 0, 4, "pipe", true), -1);
    close(fds[0]);
    close(fds[1]);
}

// The file layer reports nothing: a lock it cannot take or give back comes
// back as a value that names the call, the file and the system's reason.
TEST(FileLock, AFailureComesBackAsAFault) {
    TempDir dir("lock");
    const std::string path = dir.file("data");
    writeFile(path, "abcd");
    const int fd = fileOpen(path.c_str(), FileUse::WriteInPlace, O_RDWR).fd;
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(fileLockRegion(fd, 0, 4, path.c_str()));
    EXPECT_FALSE(fileUnlockRegion(fd, 0, 4, path.c_str()));
    fileClose(fd);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const FileFault lock = fileLockRegion(fds[0], 0, 4, "the-pipe");
    const FileFault unlock = fileUnlockRegion(fds[1], 0, 4, nullptr);
    close(fds[0]);
    close(fds[1]);
    ASSERT_TRUE(lock);
    EXPECT_STREQ(lock.operation, "lock");
    EXPECT_EQ(lock.path, "the-pipe");
    EXPECT_EQ(lock.error, ESPIPE);
    EXPECT_EQ(lock.reason(), getSystemErrorText(ESPIPE));
    ASSERT_TRUE(unlock);
    EXPECT_STREQ(unlock.operation, "unlock");
    EXPECT_EQ(unlock.path, "");
    EXPECT_EQ(unlock.error, ESPIPE);
}

namespace {
struct Line {
    std::string text;
    bool lineEnd;
};

// Every piece fileReadLine gives from the start of fd to its end.
std::vector<Line> readAllOf(int fd, size_t size, bool skip) {
    std::vector<Line> lines;
    std::vector<char> buf(size + 8, '#');
    for (int guard = 0; guard < 100; ++guard) {
        bool lineEnd = false, eof = false;
        int n = fileReadLine(fd, buf.data(), size, lineEnd, skip, eof);
        for (size_t i = size; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#') << "wrote past the buffer";
        if (eof) {
            EXPECT_EQ(n, 0);
            break;
        }
        EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf.data()));
        lines.push_back({buf.data(), lineEnd});
    }
    return lines;
}

std::vector<Line> readAll(const std::string& path, size_t size, bool skip) {
    const int fd = fileOpen(path.c_str(), FileUse::ReadData).fd;
    std::vector<Line> lines = readAllOf(fd, size, skip);
    fileClose(fd);
    return lines;
}
}  // namespace

TEST(FileReadLine, LineEndsSkippingAndPieces) {
    const struct {
        const char* name;
        std::string content;
        size_t size;
        bool skip;
        std::vector<Line> expected;
    } cases[] = {
        {"lf", "a\nbc\n", 64, false, {{"a", true}, {"bc", true}}},
        {"crlf", "a\r\nbc\r\n", 64, false, {{"a", true}, {"bc", true}}},
        {"lone cr keeps first byte after empty line", "a\r\rb\r", 64, false, {{"a", true}, {"", true}, {"b", true}}},
        {"last line without end", "a\nlast", 64, false, {{"a", true}, {"last", false}}},
        {"skip empty and comments", "\n#c\n;d\r\n\r\ndata\n", 64, true, {{"data", true}}},
        {"comments kept without skip", "#c\n\n", 64, false, {{"#c", true}, {"", true}}},
        {"long line in pieces", "abcdefg\nh\n", 4, false, {{"abc", false}, {"def", false}, {"g", true}, {"h", true}}},
        {"cr at end of read area", "abc\r\nd\n", 4, false, {{"abc", false}, {"", true}, {"d", true}}},
        {"cr lf split by buffer", "ab\r\nd\n", 4, false, {{"ab", true}, {"d", true}}},
        {"empty file", "", 64, true, {}},
    };
    TempDir dir("lines");
    for (const auto& c : cases) {
        std::string path = dir.file("f.txt");
        writeFile(path, c.content);
        std::vector<Line> got = readAll(path, c.size, c.skip);
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, c.expected[i].text) << c.name << " line " << i;
            EXPECT_EQ(got[i].lineEnd, c.expected[i].lineEnd) << c.name << " line " << i;
        }
    }
}

TEST(FileReadLine, PositionContractTinyBuffersAndFailedReads) {
    TempDir dir("lines");
    std::string path = dir.file("f.txt");
    writeFile(path, "first\r\nsecond\n");
    int fd = fileOpen(path.c_str(), FileUse::ReadData).fd;
    char buf[32];
    bool lineEnd = false, eof = false;
    EXPECT_EQ(fileReadLine(fd, buf, sizeof buf, lineEnd, false, eof), 5);
    EXPECT_EQ(fileSeek(fd, 0, 1), 7) << "next call starts at the next line";
    char one[2] = {'#', '#'};
    EXPECT_EQ(fileReadLine(fd, one, 1, lineEnd, false, eof), 0);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(one[1], '#');
    EXPECT_TRUE(eof);
    EXPECT_EQ(fileReadLine(fd, one + 1, 0, lineEnd, false, eof), 0);
    EXPECT_EQ(one[1], '#');
    EXPECT_EQ(fileSeek(fd, 0, 1), 7) << "a tiny buffer consumes nothing";
    fileClose(fd);

    // A descriptor open for writing only cannot be read: end of file, 0 bytes.
    int wfd = open(path.c_str(), O_WRONLY);
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(fileReadLine(wfd, buf, sizeof buf, lineEnd, true, eof), 0);
    EXPECT_TRUE(eof);
    EXPECT_FALSE(lineEnd);
    EXPECT_EQ(buf[0], '\0');
    close(wfd);
}

TEST(FileUtils, ExistsSizeSeekOpen) {
    TempDir dir("futil");
    std::string path = dir.file("Data.txt");
    writeFile(path, "0123456789");
    EXPECT_TRUE(fileExists(path.c_str()));
    EXPECT_TRUE(fileExists(path.c_str(), true));
    EXPECT_FALSE(fileExists(dir.file("data.txt").c_str(), true)) << "names differ in case";
    EXPECT_FALSE(fileExists(dir.file("missing").c_str()));
    EXPECT_TRUE(fileExists(dir.path().c_str()));

    EXPECT_EQ(fileSize(path.c_str()), 10);
    EXPECT_EQ(fileSize(dir.file("missing").c_str()), 0);
    EXPECT_EQ(fileSize(dir.path().c_str()), 0);

    int fd = fileOpen(path.c_str(), FileUse::ReadData).fd;
    ASSERT_GE(fd, 3);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptors must not leak into the mail program";
    const struct {
        int64_t offset;
        int origin;
        int64_t result;
    } seeks[] = {{4, 0, 4}, {2, 1, 6}, {-1, 2, 9}, {3, 7, 3}, {-20, 0, -1}};
    for (const auto& s : seeks) EXPECT_EQ(fileSeek(fd, s.offset, s.origin), s.result) << s.origin;
    char buf[4];
    EXPECT_EQ(fileSeek(fd, 8, 0), 8);
    EXPECT_EQ(fileRead(fd, buf, sizeof buf), 2);
    EXPECT_EQ(fileClose(fd), 0);

    // Writing truncates; a missing folder fails.
    int wfd = fileOpen(path.c_str(), FileUse::WriteInPlace, O_RDWR | O_CREAT | O_TRUNC).fd;
    ASSERT_GE(wfd, 3);
    EXPECT_EQ(fileSize(path.c_str()), 0);
    fileClose(wfd);
    EXPECT_EQ(fileOpen(dir.file("no/such").c_str(), FileUse::ReadData).fd, -1);
    const ReadStream missing = fileReadStream(dir.file("no/such").c_str(), FileUse::ReadData);
    EXPECT_EQ(missing.stream, nullptr);
    EXPECT_STREQ(missing.fault.operation, "open");
    EXPECT_EQ(missing.fault.error, ENOENT);
    FILE* f = fileReadStream(path.c_str(), FileUse::ReadData).stream;
    ASSERT_NE(f, nullptr);
    EXPECT_GE(fileno(f), 3);
    EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0);
    fclose(f);
}

TEST(FileUtils, NeverOpensOnStandardStreams) {
    TempDir dir("futil");
    std::string path = dir.file("x");
    writeFile(path, "x");
    int status = inChild([&] {
        close(0);
        close(1);
        close(2);
        int fd = fileOpen(path.c_str(), FileUse::ReadData).fd;
        FILE* f = fileReadStream(path.c_str(), FileUse::ReadData).stream;
        return fd >= 3 && f && fileno(f) >= 3 && fcntl(0, F_GETFD) == -1 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

// What each use opens: reads follow links (an administrator's link to a
// dump kept elsewhere), a file written in place is never reached through a
// link as its last name, a new file never takes a name already there; only
// regular files, a folder refused as a folder, anything else as "Not a
// regular file" whether the open itself refuses it (a socket, a FIFO no one
// reads opened for writing) or the check after it (a device, a FIFO). Both
// FIFOs would stop the open, or the reads, for good.
TEST(FileUtils, EachUseOpensRegularFilesOnly) {
    constexpr int kNotRegular = static_cast<int>(NARROW_CHAR_PAL::kErrorFileNotRegular);
    constexpr int kIsLink = static_cast<int>(NARROW_CHAR_PAL::kErrorFileIsLink);
    TempDir dir("opener");
    writeFile(dir.file("real/file"), "content");
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mknod(dir.file("socket").c_str(), S_IFSOCK | 0600, 0), 0);
    ASSERT_EQ(symlink("real", dir.file("linked-folder").c_str()), 0);
    ASSERT_EQ(symlink("real/file", dir.file("link").c_str()), 0);
    ASSERT_EQ(symlink("link", dir.file("chain").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("real/file").c_str(), dir.file("absolute").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.file("device").c_str()), 0);
    ASSERT_EQ(symlink("real/none", dir.file("dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
    // Another user's link (only root can give one away) is followed as well.
    if (geteuid() == 0) {
        EXPECT_EQ(lchown(dir.file("chain").c_str(), 4242, 4242), 0);
    }
    const FileUse reading = FileUse::ReadData, write = FileUse::WriteInPlace, create = FileUse::CreateNew;
    const struct {
        const char* name;
        FileUse use;
        int flags;
        int error;  // 0: opens
    } cases[] = {
        {"real/file", reading, 0, 0},
        {"linked-folder/file", reading, 0, 0},
        {"link", reading, 0, 0},
        {"chain", reading, 0, 0},
        {"absolute", reading, 0, 0},
        {"device", reading, 0, kNotRegular},
        {"fifo", reading, 0, kNotRegular},
        {"socket", reading, 0, kNotRegular},
        {"real", reading, 0, EISDIR},
        {"dangling", reading, 0, ENOENT},
        {"loop", reading, 0, ELOOP},
        {"linked-folder/file", write, O_WRONLY | O_APPEND, 0},  // a folder may be a link
        {"link", write, O_WRONLY | O_APPEND, kIsLink},
        {"dangling", write, O_WRONLY | O_CREAT, kIsLink},
        {"fifo", write, O_WRONLY | O_APPEND, kNotRegular},
        {"socket", write, O_WRONLY | O_APPEND, kNotRegular},
        {"real", write, O_RDWR, EISDIR},
        {"dangling", create, O_WRONLY, EEXIST},
        {"real/file", create, O_WRONLY, EEXIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " use " + std::to_string(static_cast<int>(c.use)));
        const std::string path = dir.file(c.name);
        const OpenedFile file = fileOpen(path.c_str(), c.use, c.flags);
        const int fd = file.fd;
        if (c.error == 0) {
            ASSERT_TRUE(file);
            EXPECT_FALSE(file.fault);
            ASSERT_GE(fd, 3);
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            if (c.use == reading) {
                char text[8] = {};
                EXPECT_EQ(read(fd, text, sizeof text), 7);
                EXPECT_STREQ(text, "content");
            }
            close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_STREQ(file.fault.operation, "open");
            EXPECT_EQ(file.fault.path, path);
            EXPECT_EQ(file.fault.error, c.error) << file.fault.reason();
        }
    }
    // A FIFO someone reads is refused to a writer all the same.
    const int reader = open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const OpenedFile read = fileOpen(dir.file("fifo").c_str(), write, O_WRONLY | O_APPEND);
    EXPECT_FALSE(read);
    EXPECT_EQ(read.fault.error, kNotRegular);
    close(reader);
    EXPECT_FALSE(fileExists(dir.file("real/none").c_str()));
    EXPECT_EQ(tarvex_test::readFile(dir.file("real/file")), "content");
    EXPECT_EQ(getSystemErrorText(NARROW_CHAR_PAL::kErrorFileIsLink),
              "A symbolic link where the programs keep a file of their own (put the file itself there)");
}

// A file written in place is the file its name leads to, however many names
// it has (a backup by hard links, a job-number file whose creator died before
// removing its temporary) and whoever owns it (restored from another
// machine). O_TRUNC cuts only a regular file.
TEST(FileUtils, WritingInPlaceTakesASecondNameAndAnotherOwnersFile) {
    TempDir dir("inplace");
    writeFile(dir.file("linked"), "content");
    ASSERT_EQ(::link(dir.file("linked").c_str(), dir.file("backup").c_str()), 0);
    writeFile(dir.file("restored"), "content");
    if (geteuid() == 0) {
        EXPECT_EQ(::chown(dir.file("restored").c_str(), 4242, 4242), 0);
    }
    for (const char* name : {"linked", "restored"}) {
        SCOPED_TRACE(name);
        const OpenedFile file = fileOpen(dir.file(name).c_str(), FileUse::WriteInPlace, O_RDWR);
        const int fd = file.fd;
        ASSERT_GE(fd, 3) << file.fault.reason();
        EXPECT_TRUE(fileWriteAll(fd, std::string("C")));
        close(fd);
    }
    EXPECT_EQ(tarvex_test::readFile(dir.file("backup")), "Content");
    EXPECT_EQ(tarvex_test::readFile(dir.file("restored")), "Content");
    struct stat st;
    const int fd = fileOpen(dir.file("linked").c_str(), FileUse::WriteInPlace, O_WRONLY | O_TRUNC, 0666, &st).fd;
    ASSERT_GE(fd, 3);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_nlink, 2u);
    close(fd);
    EXPECT_EQ(tarvex_test::readFile(dir.file("backup")), "");
}

// A file the programs write in place that the run's user may not write
// (restored with another owner and no group access) is refused with what to
// do; a file that is not there is just missing.
TEST(FileUtils, AFileTheRunMayNotWriteSaysWhatToDo) {
    const struct passwd* entry = ::getpwnam("nobody");
    if (geteuid() != 0 || entry == nullptr) GTEST_SKIP() << "needs root and the user nobody, to run as nobody";
    const uid_t nobody = entry->pw_uid;
    const gid_t group = entry->pw_gid;
    TempDir dir("notours");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    writeFile(dir.file("restored"), "4321");
    ASSERT_EQ(::chmod(dir.file("restored").c_str(), 0644), 0);
    const int status = inChild([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(nobody) != 0) return 2;
        const OpenedFile restored = fileOpen(dir.file("restored").c_str(), FileUse::WriteInPlace, O_RDWR);
        const bool refused =
            !restored && static_cast<uint32_t>(restored.fault.error) == NARROW_CHAR_PAL::kErrorFileNotWritable;
        const OpenedFile none = fileOpen(dir.file("none").c_str(), FileUse::WriteInPlace, O_RDWR);
        const bool missing = !none && none.fault.error == ENOENT;
        return refused && missing ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(getSystemErrorText(NARROW_CHAR_PAL::kErrorFileNotWritable),
              "Permission denied: the run's user may not write it (give it to the group NTIUserGroup names, with "
              "chgrp and chmod g+rw)");
}

// The administrator's files a run as root reads before it gives root up
// come only from folders no one but root may write: whoever could write one
// could steer the whole run. Another run reads them as any file.
TEST(FileUtils, RootReadsTheAdministratorsFilesOnlyFromRootsFolders) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the rule is a run as root's";
    TempDir dir("admin");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    writeFile(dir.file("config/tarvex.dat"), "text");
    writeFile(dir.file("open/tarvex.dat"), "text");
    writeFile(dir.file("group/tarvex.dat"), "text");
    ASSERT_EQ(::chmod(dir.file("open").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(dir.file("group").c_str(), 0775), 0);
    ASSERT_EQ(::chown(dir.file("group").c_str(), 0, 4242), 0);
    const WholeFile own = fileReadWhole(dir.file("config/tarvex.dat").c_str(), FileUse::ReadAdministrators, 100);
    EXPECT_TRUE(own);
    EXPECT_EQ(own.text, "text");
    for (const char* name : {"open/tarvex.dat", "group/tarvex.dat"}) {
        SCOPED_TRACE(name);
        const WholeFile refused = fileReadWhole(dir.file(name).c_str(), FileUse::ReadAdministrators, 100);
        EXPECT_FALSE(refused);
        EXPECT_STREQ(refused.fault.operation, "open");
        EXPECT_EQ(static_cast<uint32_t>(refused.fault.error), NARROW_CHAR_PAL::kErrorFolderOpenToOthers);
        EXPECT_FALSE(refused.fault.refusal.empty());
        EXPECT_TRUE(fileReadWhole(dir.file(name).c_str(), FileUse::ReadData, 100));
    }
    EXPECT_EQ(getSystemErrorText(NARROW_CHAR_PAL::kErrorFolderOpenToOthers),
              "A folder on its way may be written by users other than root, so root does not read it "
              "(chmod go-w the folder, or run as the web server's user)");
}

// The file itself counts as much as its folders: root reads it only when
// it is root's (or the program's owner's) and no one else may write it
// (group root aside), checked on what was opened; a last link is followed
// only to a file whose own folders pass as well. A refusal says what is
// wrong and the fix.
TEST(FileUtils, RootReadsOnlyAnAdministratorsFileNoOneElseMayChange) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the rule is a run as root's";
    TempDir dir("admin");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string root = std::filesystem::canonical(dir.path()).string();
    writeFile(dir.file("config/tarvex.dat"), "text");
    writeFile(dir.file("open/tarvex.dat"), "text");
    ASSERT_EQ(::chmod(dir.file("open").c_str(), 0777), 0);
    const struct {
        const char* name;
        std::function<void(const std::string& file)> lay;
        std::string refusal;  // empty: read
    } cases[] = {
        {"root's, 0644", [](const std::string&) {}, ""},
        {"group root may write it", [](const std::string& f) { ASSERT_EQ(::chmod(f.c_str(), 0664), 0); }, ""},
        {"root's link to a file in a folder of root's",
         [&](const std::string& f) {
             writeFile(dir.file("kept/tarvex.dat"), "text");
             std::filesystem::remove(f);
             ASSERT_EQ(::symlink("../kept/tarvex.dat", f.c_str()), 0);
         },
         ""},
        {"another group may write it",
         [](const std::string& f) {
             ASSERT_EQ(::chown(f.c_str(), 0, 4242), 0);
             ASSERT_EQ(::chmod(f.c_str(), 0664), 0);
         },
         "Root does not read it: the file " + root + "/config/tarvex.dat is writable by its group or others (chmod "
         "go-w " + root + "/config/tarvex.dat)"},
        {"another user's",
         [](const std::string& f) { ASSERT_EQ(::chown(f.c_str(), 4242, 4242), 0); },
         "Root does not read it: the file " + root + "/config/tarvex.dat belongs to user 4242, neither root nor the "
         "program's owner; run this as 4242 (sudo -u 4242), or chown root " + root + "/config/tarvex.dat"},
        {"root's link to a file in a folder open to all",
         [&](const std::string& f) {
             std::filesystem::remove(f);
             ASSERT_EQ(::symlink("../open/tarvex.dat", f.c_str()), 0);
         },
         "Root does not read it: the folder " + root + "/open is writable by its group or others (chmod go-w " + root +
             "/open)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file("config/tarvex.dat");
        std::filesystem::remove(file);
        writeFile(file, "text");
        c.lay(file);
        const WholeFile read = fileReadWhole(file.c_str(), FileUse::ReadAdministrators, 100);
        EXPECT_EQ(static_cast<bool>(read), c.refusal.empty());
        if (c.refusal.empty()) {
            EXPECT_EQ(read.text, "text");
        } else {
            EXPECT_EQ(static_cast<uint32_t>(read.fault.error), NARROW_CHAR_PAL::kErrorFolderOpenToOthers);
            EXPECT_EQ(read.fault.refusal, c.refusal);
        }
    }
}

// A whole file comes with what went wrong: the open's fault, or the read's
// (a file over the bound is refused before it is read).
TEST(FileUtils, AWholeFileOrItsFault) {
    TempDir dir("whole");
    writeFile(dir.file("five"), "12345");
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const struct {
        const char* name;
        size_t bound;
        const char* operation;  // null: read
        int error;
    } cases[] = {
        {"five", 5, nullptr, 0},
        {"five", 4, "read", EFBIG},
        {"none", 5, "open", ENOENT},
        {"fifo", 5, "open", static_cast<int>(NARROW_CHAR_PAL::kErrorFileNotRegular)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " within " + std::to_string(c.bound));
        const std::string path = dir.file(c.name);
        const WholeFile whole = fileReadWhole(path.c_str(), FileUse::ReadData, c.bound);
        EXPECT_EQ(static_cast<bool>(whole), c.operation == nullptr);
        if (c.operation == nullptr) {
            EXPECT_EQ(whole.text, "12345");
            continue;
        }
        EXPECT_STREQ(whole.fault.operation, c.operation);
        EXPECT_EQ(whole.fault.path, path);
        EXPECT_EQ(whole.fault.error, c.error) << whole.fault.reason();
    }
}

TEST(FileUtils, TemporariesAreNewFilesUnderUnguessableNames) {
    TempDir dir("temp");
    const std::string prefix = dir.file("job.tmp");
    const mode_t saved = umask(022);
    std::string first, second, own;
    const int a = fileCreateTemporary(prefix, first).fd;
    const int b = fileCreateTemporary(prefix, second).fd;
    const int c = fileCreateTemporary(prefix, own, true).fd;
    umask(saved);
    ASSERT_GE(a, 3);
    ASSERT_GE(b, 3);
    ASSERT_GE(c, 3);
    EXPECT_NE(first, second);
    for (const std::string* name : {&first, &second, &own}) {
        EXPECT_EQ(name->rfind(prefix, 0), 0u) << *name;
        EXPECT_EQ(name->size(), prefix.size() + 6);
        struct stat st;
        ASSERT_EQ(lstat(name->c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, name == &own ? 0600u : 0644u) << "what any new file gets, or the owner's alone";
    }
    for (const int fd : {a, b, c}) {
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        close(fd);
    }
    std::string none;
    const OpenedFile missing = fileCreateTemporary(dir.file("no/such/") + "x", none);
    EXPECT_EQ(missing.fd, -1);
    EXPECT_STREQ(missing.fault.operation, "create");
    EXPECT_EQ(missing.fault.error, ENOENT);
}

// A file is replaced only when all of the new text reached the disk: a
// write that fails, or a sync that does (a full disk, an I/O error), leaves
// the old file as it was and no temporary behind.
TEST(FileUtils, AWholeFileIsReplacedOnlyWhenAllOfItIsOnDisk) {
    struct Case {
        const char* name;
        int writeError;  // 0: the write goes; -1: it takes nothing
        bool failSync;
        int error;
    };
    const Case cases[] = {
        {"written", 0, false, 0},
        {"write fails", ENOSPC, false, ENOSPC},
        {"write takes nothing", -1, false, EIO},
        {"sync fails", 0, true, EIO},
    };
    static int writeError;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("replace");
        const std::string path = dir.file("session");
        writeFile(path, "old");
        const SystemCalls saved = systemCalls();
        writeError = c.writeError;
        if (c.writeError != 0)
            systemCalls().write = [](int, const void*, size_t) -> ssize_t {
                if (writeError < 0) return 0;
                errno = writeError;
                return -1;
            };
        if (c.failSync)
            systemCalls().fsync = [](int) {
                errno = EIO;
                return -1;
            };
        const int error = fileReplaceWhole(path, path + "\\tmp", "new text");
        systemCalls() = saved;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(tarvex_test::readFile(path), c.error == 0 ? "new text" : "old");
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"session"});
    }
    EXPECT_EQ(fileReplaceWhole("/no/such/folder/f", "/no/such/folder/f.", "x"), ENOENT);
}

TEST(FileReadLine, PiecesRejoinToTheLinesOfRandomFiles) {
    // Whatever the buffer size, joining the pieces up to each line end gives
    // back the file's lines, and nothing is written past the buffer. The
    // files are memory files: 200 rewrites of a file on disk made the test
    // depend on the disk (a full one left the file short, which failed the
    // test as if the reader had split the lines wrongly).
    const int fd = ::memfd_create("lines", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    unsigned seed = 12345;
    auto rnd = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    const char alphabet[] = {'a', 'b', '\r', '\n', '#', ';'};
    for (int round = 0; round < 200; ++round) {
        std::string content;
        size_t len = rnd() % 40;
        for (size_t i = 0; i < len; ++i) content += alphabet[rnd() % sizeof alphabet];
        std::vector<std::string> expected;
        std::string cur;
        bool open = false;
        for (size_t i = 0; i < content.size(); ++i) {
            char c = content[i];
            if (c == '\r' || c == '\n') {
                expected.push_back(cur);
                cur.clear();
                open = false;
                if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
            } else {
                cur += c;
                open = true;
            }
        }
        if (open) expected.push_back(cur);
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        ASSERT_EQ(::pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
        ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
        size_t size = 2 + rnd() % 7;
        std::vector<Line> pieces = readAllOf(fd, size, false);
        std::vector<std::string> joined;
        std::string acc;
        bool pending = false;
        for (const auto& p : pieces) {
            EXPECT_LE(p.text.size(), size - 1);
            acc += p.text;
            pending = true;
            if (p.lineEnd) {
                joined.push_back(acc);
                acc.clear();
                pending = false;
            }
        }
        if (pending) joined.push_back(acc);
        ASSERT_EQ(joined, expected) << "size " << size << " content " << testing::PrintToString(content);
    }
}

TEST(FileUtils, BackslashesOfConfiguredPathsOpenTheSameFiles) {
    // Configurations written for the server's other platform separate folders
    // with "\"; every opener takes that path to the same file as with "/".
    TempDir dir("futil");
    writeFile(dir.file("sub/data.txt"), "abc");
    const std::string back = dir.path() + "\\sub\\data.txt";
    EXPECT_TRUE(fileExists(back.c_str()));
    EXPECT_EQ(fileSize(back.c_str()), 3);
    int fd = fileOpen(back.c_str(), FileUse::ReadData).fd;
    ASSERT_GE(fd, 3);
    fileClose(fd);
    FILE* f = fileReadStream(back.c_str(), FileUse::ReadData).stream;
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_TRUE(brenvik::bv_filesystem::exists(back));
    EXPECT_TRUE(brenvik::bv_filesystem::isDirectory(dir.path() + "\\sub"));
    EXPECT_EQ(brenvik::bv_filesystem::getSize(back, nullptr), 3);

    const std::string log = dir.path() + "\\sub\\log.txt";
    EXPECT_TRUE(appendToLog(log, "entry\n").written());
    EXPECT_EQ(tarvex_test::readFile(dir.file("sub/log.txt")), "entry\n");
}
