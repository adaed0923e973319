#include "server_side/mmapfile_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/mmapfile.h"
#include "common/mmapfile_marker.h"
#include "config/global_options.h"
#include "support/fake_clock.h"
#include "support/fixture_install.h"
#include "support/reporter_switches.h"
#include "support/temp_dir.h"

using tarvex_test::readFile;
using tarvex_test::TempDir;
using tarvex_test::WorkingFolder;
using tarvex_test::writeFile;

namespace {

// A stand-in for bv-memlock: answers "locked" for its chunk, then waits for
// the owner's release request and answers "released".
const char* kHelperScript = R"(#!/bin/sh
while [ $# -gt 0 ]; do
  case "$1" in
    -f) file="$2"; shift 2;;
    -o) index="$2"; shift 2;;
    *) shift 2;;
  esac
done
lck="$file.lck"
echo "$@ $file $index" >> helper.calls
word() { printf "\\$(printf %o $1)\\000\\000\\000" | dd of="$lck" bs=1 seek=$(( index * 16 + 8 )) conv=notrunc 2>/dev/null; }
word 4
i=0
while [ $i -lt 400 ]; do
  req=$(od -An -tu4 -j $(( index * 16 )) -N4 "$lck" | tr -d ' ')
  if [ "$req" = "0" ]; then word 7; exit 0; fi
  sleep 0.05
  i=$((i + 1))
done
)";

// The helpers as the server's owner programs install them, for one test.
struct InstalledHelpers {
    MemLockHelpers helpers;
    HelperLocking* before = installHelperLocking(&helpers);
    ~InstalledHelpers() { installHelperLocking(before); }
};

}  // namespace

TEST(MmapHelper, HelpersLockChunksAndReleaseThroughTheLckFile) {
    TempDir dir("mmap");
    writeFile(dir.file("bv-memlock"), kHelperScript);
    chmod(dir.file("bv-memlock").c_str(), 0755);
    const std::string path = dir.file("big.seq");
    writeFile(path, std::string(5 * 1024 * 1024, 'q'));
    WorkingFolder here(dir.path());
    InstalledHelpers installed;
    // The helpers are real processes, each answer a few process starts away:
    // on a loaded machine they took longer than the owner's ten-second
    // limits (the two tests below show those). Each pause sleeps 10 ms for
    // real and counts as 1 ms, so the waits last until the helpers answer.
    tarvex_test::FakeClock clock;
    clock.stepMs = 1;
    clock.onPause = [](int64_t) { usleep(10 * 1000); };

    CMmapFile file;
    int error = -1;
    // Chunks of 2 MiB: 5 MiB makes three records.
    ASSERT_TRUE(file.open(path, true, error, MMAP_MAP_AND_LOCK | MMAP_NO_LOCK | (2u << 16), 0, false));
    EXPECT_EQ(file.getLockState(), 2);
    std::string lck = readFile(path + ".lck");
    ASSERT_EQ(lck.size(), 3u * 16);
    for (int i = 0; i < 3; ++i) {
        HelperLockRecord r;
        memcpy(&r, lck.data() + 16 * i, 16);
        EXPECT_EQ(r.request, 1u);
        EXPECT_EQ(r.state, HELPER_STATE_LOCKED);
    }
    // With a deferral list, close only asks; the caller waits afterwards.
    HelperLockDeferral deferral;
    file.setDeferral(&deferral);
    file.close();
    ASSERT_EQ(deferral.objects.size(), 1u);
    EXPECT_EQ(deferral.lckPaths[0], path + ".lck");
    CMmapFile* object = deferral.objects[0];
    void* view = deferral.views[0].second;
    memlock_helpers::waitForHelperRelease(deferral.lckPaths[0], object, view);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(view, nullptr);
    EXPECT_FALSE(tarvex_test::pathExists(path + ".lck"));
}

TEST(MmapHelper, AHelperThatNeverReleasesLeavesTheLckAfterTenSeconds) {
    TempDir dir("mmap");
    writeFile(dir.file("bv-memlock"),
              "#!/bin/sh\nprintf '\\004\\000\\000\\000' | dd of=\"$2.lck\" bs=1 seek=8 conv=notrunc 2>/dev/null\n");
    chmod(dir.file("bv-memlock").c_str(), 0755);
    const std::string path = dir.file("stuck.seq");
    writeFile(path, std::string(4096, 'q'));
    brenvik::bv_options options;
    options.setErrorLogFile(dir.file("errorlog.txt"));
    brenvik::switchStandaloneCluster(options, brenvik::bv_clusteroptions());
    WorkingFolder here(dir.path());
    InstalledHelpers installed;

    CMmapFile file;
    int error = -1;
    ASSERT_TRUE(file.open(path, true, error, MMAP_MAP_AND_LOCK | MMAP_NO_LOCK, 0, false));
    ASSERT_EQ(file.getLockState(), 2);
    {
        tarvex_test::FakeClock clock;
        file.close();
        EXPECT_GE(clock.elapsedMs(), 9000);
        EXPECT_LE(clock.elapsedMs(), 11000);
    }
    EXPECT_TRUE(tarvex_test::pathExists(path + ".lck"));
    // The object opened on the ".lck" file was closed all the same.
    MmapMarker marker;
    EXPECT_FALSE(mmap_marker::readMarker(mmap_marker::markerNameForFile(path + ".lck"), marker));
    EXPECT_NE(readFile(dir.file("errorlog.txt")).find("X01289:mmapfile"), std::string::npos);
    brenvik::resetGlobalOptions();
}

// Without the helpers installed (the look-up programs) an open that asks for
// them starts none and leaves the file unlocked; with them, a helper that
// never answers costs ten seconds, and the ".lck" file goes.
TEST(MmapHelper, NoneStartsUninstalledAndOneThatNeverAnswersCostsTenSeconds) {
    TempDir dir("mmap");
    writeFile(dir.file("bv-memlock"), "#!/bin/sh\necho started >> helper.calls\nexit 0\n");
    chmod(dir.file("bv-memlock").c_str(), 0755);
    const std::string path = dir.file("mid.seq");
    writeFile(path, std::string(1024, 'q'));
    WorkingFolder here(dir.path());

    CMmapFile file;
    int error = -1;
    {
        tarvex_test::FakeClock clock;
        ASSERT_TRUE(file.open(path, true, error, MMAP_MAP_AND_LOCK | MMAP_NO_LOCK, 0, false));
        EXPECT_EQ(file.getLockState(), 0);
        file.close();
        EXPECT_EQ(clock.elapsedMs(), 0);
    }
    EXPECT_FALSE(tarvex_test::pathExists(path + ".lck"));
    EXPECT_FALSE(tarvex_test::pathExists(dir.file("helper.calls")));

    InstalledHelpers installed;
    {
        tarvex_test::FakeClock clock;
        // Chunk arguments outside 2..2048 mean 512 MiB: one record.
        ASSERT_TRUE(file.open(path, true, error, MMAP_MAP_AND_LOCK | MMAP_NO_LOCK | (4096u << 16), 0, false));
        EXPECT_GE(clock.elapsedMs(), 9000);
        EXPECT_LE(clock.elapsedMs(), 11000);
    }
    EXPECT_EQ(file.getLockState(), 0);
    EXPECT_FALSE(tarvex_test::pathExists(path + ".lck"));
    // The wait took no time: the helper may still be on its way.
    const std::string calls = dir.file("helper.calls");
    auto called = [&] { return tarvex_test::pathExists(calls) ? readFile(calls) : std::string(); };
    for (int i = 0; i < 1000 && called().empty(); ++i) usleep(10 * 1000);
    EXPECT_EQ(called(), "started\n");
}


TEST(MmapHelper, LinkPlantedUnderTheLckNameIsNotWrittenThrough) {
    TempDir dir("mmap");
    tarvex_test::ReporterSwitches switches;
    brenvik::bv_options options;
    options.setErrorLogFile(dir.file("errorlog.txt"));
    brenvik::switchStandaloneCluster(options, brenvik::bv_clusteroptions());
    errorReporter.toMail = false;
    InstalledHelpers installed;
    int error = 0;
    // The helpers' ".lck" file is written beside the database file, in a
    // folder others may write: a link planted under its name must not create
    // the file it points to.
    const std::string database = dir.file("db.s00");
    writeFile(database, std::string(64, 's'));
    const std::string planted = dir.file("planted");
    std::filesystem::create_symlink(planted, database + ".lck");
    CMmapFile pinned;
    (void)pinned.open(database, true, error, MMAP_MAP_AND_LOCK | MMAP_NO_LOCK | (2u << 16), 0, true);
    pinned.close();
    EXPECT_FALSE(tarvex_test::pathExists(planted));
    const std::string log = readFile(dir.file("errorlog.txt"));
    EXPECT_NE(log.find("M00047"), std::string::npos) << log;
    EXPECT_NE(log.find(database + ".lck"), std::string::npos) << log;
    EXPECT_NE(log.find("A symbolic link where the programs keep a file of their own"), std::string::npos) << log;
    brenvik::resetGlobalOptions();
}
