#include "common/run_identity.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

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

// Where a folder on the way to a file root reads is missing, whoever may
// write the last folder there could make it (here a link to a folder of
// root's) between the walk and the open: root reads nothing through it.
std::string madeAt;
std::string madeLink;
std::string madeTarget;

TEST(RunIdentity, RootReadsNothingThroughAFolderMadeAfterTheWalk) {
    std::string why;
    tarvex_test::SystemUser web;
    if (!tarvex_test::systemUser("www-data", web, why)) GTEST_SKIP() << why;
    const struct {
        const char* name;
        int (*open)(const std::string&);
    } cases[] = {
        {"an administrators' file", brenvik::openRootsOwnFile},
        {"data of a run with no identity", brenvik::openDataAsRootWithoutIdentity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("run-identity");
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        // A folder of root's that the web server's group may write, as the
        // package leaves taxonomy/.
        const std::string shared = dir.file("shared");
        ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
        ASSERT_EQ(::chown(shared.c_str(), 0, static_cast<gid_t>(web.gid)), 0);
        ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
        const std::string vault = dir.file("vault");
        ASSERT_EQ(::mkdir(vault.c_str(), 0700), 0);
        tarvex_test::writeFile(vault + "/tarvex.dat", "secret of root's\n");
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
    }
}

}  // namespace
