#include "common/safe_folders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/system_calls.h"
#include "support/temp_dir.h"

namespace {

using brenvik::WalkedFolder;
using tarvex_test::TempDir;

// Counts the names the walks look up (openat), while it lives.
int lookUps = 0;
struct CountedLookUps {
    SystemCalls saved = systemCalls();
    CountedLookUps() {
        lookUps = 0;
        systemCalls().openat = [](int folder, const char* path, int flags, mode_t mode) {
            ++lookUps;
            return ::openat(folder, path, flags, mode);
        };
    }
    ~CountedLookUps() { systemCalls() = saved; }
};

// Walks keep their folders while it lives.
struct Remembering {
    Remembering() { brenvik::rememberWalkedFolders(true); }
    ~Remembering() { brenvik::rememberWalkedFolders(false); }
};

// A tree of the test's own user under /tmp (root's sticky folder), which
// the rule trusts as it trusts the program's owner.
struct Tree {
    TempDir dir{"safe-folders", "/tmp"};
    Tree() {
        ::chmod(dir.path().c_str(), 0755);
        for (const char* folder : {"a", "a/b", "a/b/c", "a/d"}) ::mkdir(dir.file(folder).c_str(), 0755);
    }
};

std::optional<std::string> walk(const std::string& path, WalkedFolder& walked,
                                std::vector<std::string>* barring = nullptr, bool checkWhereStopped = false) {
    return brenvik::walkToFolder(path, ::geteuid(), walked, barring, checkWhereStopped);
}

TEST(SafeFolders, RememberedFoldersAreWalkedOnceAndGiveTheSameAnswers) {
    Tree tree;
    WalkedFolder plain;
    ASSERT_EQ(walk(tree.dir.file("a/b/c"), plain), std::nullopt);
    const std::string resolved = plain.resolved;
    Remembering remembering;
    CountedLookUps counted;
    WalkedFolder first;
    ASSERT_EQ(walk(tree.dir.file("a/b/c"), first), std::nullopt);
    const int firstLookUps = lookUps;
    EXPECT_GE(firstLookUps, 3);
    const struct {
        const char* path;
        int newLookUps;  // folders not met by an earlier walk
        const char* resolved;
    } cases[] = {
        {"a/b/c", 0, "a/b/c"},
        {"a/b/./c/..", 0, "a/b"},
        {"a/b/../d", 1, "a/d"},
        {"a/d/../b/c", 0, "a/b/c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        lookUps = 0;
        WalkedFolder again;
        EXPECT_EQ(walk(tree.dir.file(c.path), again), std::nullopt);
        EXPECT_EQ(lookUps, c.newLookUps);
        EXPECT_EQ(again.resolved, resolved.substr(0, resolved.size() - 5) + c.resolved);
        struct stat got, want;
        ASSERT_EQ(::fstat(again.fd, &got), 0);
        ASSERT_EQ(::stat(tree.dir.file(c.resolved).c_str(), &want), 0);
        EXPECT_EQ(got.st_ino, want.st_ino);
    }
    // A descriptor handed to a caller is its own to close.
    brenvik::Descriptor folder(-1);
    std::string opened;
    ASSERT_EQ(brenvik::openSafeFolder(tree.dir.file("a/b"), ::geteuid(), folder, opened), std::nullopt);
    EXPECT_GE(folder.fd, 0);
}

// A folder changed after a walk kept it is judged as it is now: where a
// later walk ends, and where it looks a name up.
TEST(SafeFolders, AKeptFolderChangedSinceIsJudgedAgain) {
    const struct {
        const char* name;
        const char* opened;  // made writable by others after the first walk
        const char* walked;  // the later walk
    } cases[] = {
        {"where the walk ends", "a/b", "a/b"},
        {"where a new name is looked up", "a", "a/d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        Remembering remembering;
        WalkedFolder first;
        ASSERT_EQ(walk(tree.dir.file("a/b/c"), first), std::nullopt);
        ASSERT_EQ(::chmod(tree.dir.file(c.opened).c_str(), 0777), 0);
        WalkedFolder again;
        const std::optional<std::string> fault = walk(tree.dir.file(c.walked), again);
        ASSERT_TRUE(fault.has_value());
        EXPECT_NE(fault->find(std::string("the folder ") + first.resolved.substr(0, first.resolved.size() - 5) +
                              c.opened + " is writable by its group or others"),
                  std::string::npos)
            << *fault;
        EXPECT_EQ(again.fd, -1);
    }
}

// Only a walk that stops short with checkWhereStopped counts the last
// folder it reached, which others may write, as barring the one missing.
TEST(SafeFolders, AMissingFolderIsBarredByTheFolderItWouldBeIn) {
    Tree tree;
    ASSERT_EQ(::chmod(tree.dir.file("a/b").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(tree.dir.file("a/d").c_str(), 0775), 0);
    const struct {
        const char* path;
        bool checkWhereStopped;
        std::vector<std::string> barring;
    } cases[] = {
        {"a/b/missing", true, {"a/b"}},
        {"a/b/missing/more", true, {"a/b"}},
        {"a/b/missing", false, {}},
        {"a/d/missing", true, {"a/d"}},
        {"a/c/missing", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        WalkedFolder walked;
        std::vector<std::string> barring;
        const std::optional<std::string> stopped = walk(tree.dir.file(c.path), walked, &barring, c.checkWhereStopped);
        EXPECT_TRUE(stopped.has_value());
        std::vector<std::string> expected;
        const std::string root = std::filesystem::canonical(tree.dir.path()).string();
        for (const std::string& folder : c.barring) expected.push_back(root + "/" + folder);
        EXPECT_EQ(barring, expected);
    }
}

// A run started without standard input keeps no folder on its number: the
// next file the program opens (or a child it starts) would take it for one.
TEST(SafeFolders, AKeptFolderIsNeverOnAStandardStream) {
    Tree tree;
    const int saved = ::dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    ::close(STDIN_FILENO);
    {
        Remembering remembering;
        WalkedFolder walked;
        EXPECT_EQ(walk(tree.dir.file("a/b"), walked), std::nullopt);
        EXPECT_GT(walked.fd, STDERR_FILENO);
        const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(next, STDIN_FILENO);
        if (next >= 0) ::close(next);
    }
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
}

// However many folders a run walks (a database a folder, thousands of
// them), the folders it keeps leave it descriptors to open its files with:
// a walk past what it may keep still answers, without keeping.
TEST(SafeFolders, KeptFoldersNeverUseUpTheDescriptors) {
    Tree tree;
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Room for the test's own descriptors and a few hundred more; more
    // folders than that.
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    struct rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, static_cast<rlim_t>(highest + 300));
    const int folders = static_cast<int>(lowered.rlim_cur);
    for (int i = 0; i < folders; ++i) ::mkdir(tree.dir.file("a/d/" + std::to_string(i)).c_str(), 0755);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    int failed = 0;
    {
        Remembering remembering;
        for (int i = 0; i < folders; ++i) {
            WalkedFolder walked;
            if (walk(tree.dir.file("a/d/" + std::to_string(i)), walked) != std::nullopt) ++failed;
        }
        const int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        EXPECT_GE(spare, 0) << "no descriptor left for a file";
        if (spare >= 0) ::close(spare);
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(failed, 0);
}

}  // namespace
