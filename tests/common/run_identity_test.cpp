#include "common/run_identity.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>

#include "common/system_calls.h"
#include "support/fixture_install.h"
#include "support/temp_dir.h"

namespace {

using tarvex_test::TempDir;

// The folder the stat hook moves away, and where to: the web server's user
// renaming its own folder in a sticky folder, as it may at any moment.
std::string movedFrom;
std::string movedTo;

// A root run with no identity to work as refuses a folder of another user's
// under a sticky folder of root's (a /tmp) on the way to one it writes in,
// also when that user moves the folder away just after the walk found it:
// the folder is back in place by the time the run writes there.
TEST(RunIdentity, WithNoIdentityAFolderMovedAwayAfterTheWalkStillBars) {
    std::string why;
    tarvex_test::SystemUser web;
    if (!tarvex_test::systemUser("www-data", web, why)) GTEST_SKIP() << why;
    ASSERT_EQ(brenvik::effectiveUser(), 0u);
    const struct {
        const char* name;
        bool movedAfterTheWalk;
    } cases[] = {
        {"left in place", false},
        {"moved away after the walk", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("run-identity");
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        const std::string sticky = dir.file("tmp");
        ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
        const std::string users = sticky + "/tarvex";
        ASSERT_EQ(::mkdir(users.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((users + "/logs").c_str(), 0755), 0);
        ASSERT_EQ(::chown(users.c_str(), static_cast<uid_t>(web.uid), static_cast<gid_t>(web.gid)), 0);
        const std::string shown = std::filesystem::canonical(users).string();

        const SystemCalls saved = systemCalls();
        movedFrom = c.movedAfterTheWalk ? users : std::string();
        movedTo = sticky + "/elsewhere";
        // The walk looks at folders on descriptors; the first look by name
        // comes after it.
        systemCalls().stat = [](const char* path, struct stat* st) {
            if (!movedFrom.empty()) {
                std::rename(movedFrom.c_str(), movedTo.c_str());
                movedFrom.clear();
            }
            return ::stat(path, st);
        };
        brenvik::IdentitySetting setting;
        setting.file = "tarvex.dat";
        const std::string refusal = brenvik::settleRunIdentity(setting, std::nullopt, {users + "/logs"});
        systemCalls() = saved;

        EXPECT_EQ(refusal.rfind("refused to run as root: " + shown + " may be written by users other than root", 0),
                  0u)
            << refusal;
    }
}

// The two ways a root run reads a file through folders it checks.
const struct {
    const char* name;
    int (*open)(const std::string&);
} kRootReads[] = {
    {"an administrators' file", brenvik::openRootsOwnFile},
    {"data of a run with no identity", brenvik::openDataAsRootWithoutIdentity},
};

// In dir: shared, a folder of root's that the web server's group may write
// (as the package leaves taxonomy/), and vault, a folder of root's alone
// holding a tarvex.dat of its own.
void makeSharedAndVault(const TempDir& dir, const tarvex_test::SystemUser& web, std::string& shared,
                        std::string& vault) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    shared = dir.file("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::chown(shared.c_str(), 0, static_cast<gid_t>(web.gid)), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
    vault = dir.file("vault");
    ASSERT_EQ(::mkdir(vault.c_str(), 0700), 0);
    tarvex_test::writeFile(vault + "/tarvex.dat", "secret of root's\n");
}

using RootRead = std::remove_reference_t<decltype(kRootReads[0])>;

// Each way root reads, in a fresh dir holding shared and vault.
void forEachRootReadBesideAVault(
    const std::function<void(const RootRead&, const std::string& shared, const std::string& vault)>& body) {
    std::string why;
    tarvex_test::SystemUser web;
    if (!tarvex_test::systemUser("www-data", web, why)) GTEST_SKIP() << why;
    for (const auto& c : kRootReads) {
        SCOPED_TRACE(c.name);
        TempDir dir("run-identity");
        std::string shared, vault;
        ASSERT_NO_FATAL_FAILURE(makeSharedAndVault(dir, web, shared, vault));
        body(c, shared, vault);
    }
}

// Where a folder on the way to a file root reads is missing, whoever may
// write the last folder there could make it (here a link to a folder of
// root's) between the walk and the open: root reads nothing through it.
std::string madeAt;
std::string madeLink;
std::string madeTarget;

TEST(RunIdentity, RootReadsNothingThroughAFolderMadeAfterTheWalk) {
    forEachRootReadBesideAVault([](const RootRead& c, const std::string& shared, const std::string& vault) {
        const std::string path = shared + "/config/tarvex.dat";

        const SystemCalls saved = systemCalls();
        madeAt = path;
        madeLink = shared + "/config";
        madeTarget = vault;
        systemCalls().open = [](const char* name, int flags, mode_t mode) {
            if (madeAt == name) {
                ::symlink(madeTarget.c_str(), madeLink.c_str());
                madeAt.clear();
            }
            return ::open(name, flags, mode);
        };
        const int fd = c.open(path);
        systemCalls() = saved;

        EXPECT_LT(fd, 0);
        if (fd >= 0) ::close(fd);
        const std::string shown = std::filesystem::canonical(shared).string();
        EXPECT_EQ(brenvik::rootsOwnFileRefusal(), "Root does not read it: the folder " + shown +
                                                       " is writable by its group or others (chmod go-w " + shown +
                                                       ")");
    });
}

// A walk that stops short for want of a descriptor (or any fault but a
// missing name) checked nothing past where it stopped: root does not then
// open the whole path by name, through a folder the web server's user may
// write and the link it planted there, but fails as the walk did.
std::string starvedName;

TEST(RunIdentity, RootReadsNothingByNameWhereTheWalkFailed) {
    forEachRootReadBesideAVault([](const RootRead& c, const std::string& shared, const std::string& vault) {
        ASSERT_EQ(::symlink(vault.c_str(), (shared + "/config").c_str()), 0);

        const SystemCalls saved = systemCalls();
        starvedName = "shared";
        systemCalls().openat = [](int folder, const char* name, int flags, mode_t mode) {
            if (starvedName == name) {
                errno = EMFILE;
                return -1;
            }
            return ::openat(folder, name, flags, mode);
        };
        errno = 0;
        const int fd = c.open(shared + "/config/tarvex.dat");
        const int error = errno;
        systemCalls() = saved;

        EXPECT_LT(fd, 0);
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(error, EMFILE);
    });
}

// A folder that everyone may write, sticky as /tmp is, bars the files root
// reads in it, or through a name it does not hold or another user's link
// there; the refusal names it without asking that it be closed to the users
// it serves.
TEST(RunIdentity, RootsRefusalInASharedStickyFolderAsksForAFolderOfRootsBelowIt) {
    std::string why;
    tarvex_test::SystemUser web;
    if (!tarvex_test::systemUser("www-data", web, why)) GTEST_SKIP() << why;
    TempDir dir("run-identity");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string sticky = dir.file("tmp");
    ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    tarvex_test::writeFile(sticky + "/tarvex.dat", "root's\n");
    const std::string config = dir.file("config");
    ASSERT_EQ(::mkdir(config.c_str(), 0755), 0);
    tarvex_test::writeFile(config + "/tarvex.dat", "root's\n");
    const std::string link = sticky + "/config";
    ASSERT_EQ(::symlink(config.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), static_cast<uid_t>(web.uid), static_cast<gid_t>(web.gid)), 0);
    const std::string shown = std::filesystem::canonical(sticky).string();
    const std::string expected = "Root does not read it: the folder " + shown +
                                 " is writable by others; keep the file in a folder of root's below it that no one "
                                 "else may write";
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"a file in it", "tarvex.dat"},
        {"a folder it does not hold", "missing/tarvex.dat"},
        {"another user's link in it", "config/tarvex.dat"},
    };
    for (const auto& read : kRootReads)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(read.name) + ", " + c.name);
            const int fd = read.open(sticky + "/" + c.path);
            EXPECT_LT(fd, 0);
            if (fd >= 0) ::close(fd);
            EXPECT_EQ(brenvik::rootsOwnFileRefusal(), expected);
        }
}

// The look at one name on the way that a walk is made to fail, and how.
enum class FailedCall { openat, fstat, fstatat };
FailedCall failedCall;
std::string failedName;
int failedError;
int failedFd = -1;

// A root run with no identity, whose walk to a folder it uses fails for a
// fault of the system (no descriptor left; root acting as nobody on an
// export that squashes root; a disk that cannot be read), checked nothing
// past that point: it refuses, naming the folder and the system's reason,
// rather than take the folder as root's alone. A folder that is not there
// (or a name on its way that is no folder), in folders of root's alone, is
// passed as before: the next folder, open to everyone, is then the one
// refused.
TEST(RunIdentity, WithNoIdentityRootRefusesAFolderItsWalkCannotCheck) {
    if (brenvik::effectiveUser() != 0) GTEST_SKIP() << "needs root: the rule is a run as root's";
    TempDir dir("run-identity");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("logs").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("logs", dir.file("link").c_str()), 0);
    tarvex_test::writeFile(dir.file("file"), "not a folder\n");
    const std::string open = dir.file("open");
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    const std::string setting = ", and tarvex.dat sets no NTIUserGroup; set NTIUserGroup to the web server's group";
    const struct {
        const char* name;
        const char* folder;
        FailedCall call;
        const char* failedName;
        int error;
        // The system's reason of the refusal; none: the folder is passed.
        const char* reason;
    } cases[] = {
        {"no descriptor left", "logs", FailedCall::openat, "logs", EMFILE, "Too many open files"},
        {"root squashed to nobody", "logs/sub", FailedCall::openat, "logs", EACCES, "Permission denied"},
        {"the folder's status unreadable", "logs", FailedCall::fstat, "logs", EIO, "Input/output error"},
        {"a link on the way unreadable", "link/sub", FailedCall::fstatat, "link", EIO, "Input/output error"},
        {"a folder not made yet", "logs/missing", FailedCall::openat, "", 0, nullptr},
        {"a file on the way", "file/sub", FailedCall::openat, "", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.file(c.folder);
        const SystemCalls saved = systemCalls();
        failedCall = c.call;
        failedName = c.failedName;
        failedError = c.error;
        failedFd = -1;
        systemCalls().openat = [](int at, const char* name, int flags, mode_t mode) {
            if (failedCall == FailedCall::openat && failedName == name) {
                errno = failedError;
                return -1;
            }
            const int fd = ::openat(at, name, flags, mode);
            if (failedName == name) failedFd = fd;
            return fd;
        };
        systemCalls().fstat = [](int fd, struct stat* st) {
            // Once: the number is given again to the next folder opened.
            if (failedCall == FailedCall::fstat && fd >= 0 && fd == failedFd) {
                failedFd = -1;
                errno = failedError;
                return -1;
            }
            return ::fstat(fd, st);
        };
        systemCalls().fstatat = [](int at, const char* name, struct stat* st, int flags) {
            if (failedCall == FailedCall::fstatat && failedName == name) {
                errno = failedError;
                return -1;
            }
            return ::fstatat(at, name, st, flags);
        };
        brenvik::IdentitySetting identity;
        identity.file = "tarvex.dat";
        const std::string refusal = brenvik::settleRunIdentity(identity, std::nullopt, {folder}, {open});
        systemCalls() = saved;

        EXPECT_EQ(refusal, c.reason != nullptr
                               ? "refused to run as root: the folders on the way to " + folder + " cannot be checked (" +
                                     c.reason + ")" + setting
                               : "refused to run as root: " + open + " may be written by users other than root" +
                                     setting);
    }
}

// A current folder deeper than PATH_MAX has no path getcwd can give, yet the
// kernel resolves names relative to it: root reads nothing by such a name
// and does not run without an identity there, even in a folder that anyone
// may write.
TEST(RunIdentity, RootRefusesRelativeNamesWhereTheCurrentFolderHasNoPath) {
    if (brenvik::effectiveUser() != 0) GTEST_SKIP() << "needs root: the rule is a run as root's";
    TempDir dir("run-identity");
    const int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(back, 0);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    const std::string name(200, 'd');
    int depth = 0;
    for (; depth * static_cast<int>(name.size() + 1) <= PATH_MAX; ++depth) {
        ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);
        ASSERT_EQ(::chdir(name.c_str()), 0);
    }
    ASSERT_EQ(::chmod(".", 0777), 0);
    tarvex_test::writeFile("tarvex.dat", "planted\n");
    char here[PATH_MAX];
    ASSERT_EQ(::getcwd(here, sizeof here), nullptr);

    const std::string why = "the current folder's path cannot be read";
    for (const auto& c : kRootReads) {
        SCOPED_TRACE(c.name);
        const int fd = c.open("tarvex.dat");
        if (fd >= 0) ::close(fd);
        EXPECT_LT(fd, 0);
        EXPECT_NE(brenvik::rootsOwnFileRefusal().find("Root does not read it: " + why), std::string::npos)
            << brenvik::rootsOwnFileRefusal();
    }
    brenvik::IdentitySetting setting;
    setting.file = "tarvex.dat";
    const std::string refusal = brenvik::settleRunIdentity(setting, std::nullopt, {"logs"}, {""});
    EXPECT_EQ(refusal.rfind("refused to run as root: " + why, 0), 0u) << refusal;

    // The chain is deeper than a path can name: taken down from inside.
    ASSERT_EQ(::unlink("tarvex.dat"), 0);
    for (; depth > 0; --depth) {
        ASSERT_EQ(::chdir(".."), 0);
        ASSERT_EQ(::rmdir(name.c_str()), 0);
    }
    ASSERT_EQ(::fchdir(back), 0);
    ::close(back);
}

}  // namespace
