#include "database/acc_to_taxid.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "common/error_reporter.h"
#include "common/system_calls.h"
#include "support/failing_read.h"
#include "support/fake_clock.h"
#include "support/full_disk.h"
#include "support/taxonomy_fixture.h"
#include "support/temp_dir.h"
#include "support/reporter_switches.h"

namespace {

using brenvik::bv_cachefile;
using tarvex_test::pathExists;
using tarvex_test::TaxonomyInstall;

// Writes ten pairs, ACC0 to ACC9 for the IDs 100 to 109, as acc.txt; each
// counts 4 + 28 = 32 bytes, so a part limit of 100 makes a set of three
// parts. The path the index is given for it.
std::string writeTenPairs(TaxonomyInstall& install) {
    std::string pairs;
    for (int i = 0; i < 10; ++i) pairs += "ACC" + std::to_string(i) + " " + std::to_string(100 + i) + "\n";
    install.write("acc.txt", pairs);
    return TaxonomyInstall::relative("acc.txt");
}

// writeTenPairs, and the set of three parts built from them.
std::string buildThreePartSet(TaxonomyInstall& install) {
    const std::string path = writeTenPairs(install);
    std::string errorText;
    CAccToTaxidIndex index(path, 5, errorText, 1, 100);
    EXPECT_EQ(index.partCount, 3);
    return path;
}

uint32_t partInt(const std::string& partName, const std::string& source, const std::string& key, bool& found) {
    bv_cachefile part(partName.c_str(), "1.0", source.c_str());
    found = false;
    if (!part.open(false)) return 0;
    return part.getInt(key, found);
}

TEST(AccToTaxidIndex, FewPairsMakeOnePart) {
    tarvex_test::QuietReporter quiet;
    TaxonomyInstall install;
    // Numbers as "%d" reads them: a sign, leading zeros, clamped to 32 bits.
    install.write("acc.txt",
                  "P12345\t9606\nQ99999 10239\n  NC_001422.1\t\t374840\nBIG 4294967\nZEROS +000000000000000042\n"
                  "NEG -12\nHUGE 000123456789012345678901\nLOW -99999999999\n");
    const std::string path = TaxonomyInstall::relative("acc.txt");
    std::string errorText;
    {
        CAccToTaxidIndex index(path, 5, errorText, 1);
        EXPECT_TRUE(index.usable);
        EXPECT_EQ(index.partCount, 1);
        EXPECT_EQ(index.getPartFileName(0), "../taxonomy/acc.txt_0.cdb");
    }
    EXPECT_EQ(errorText, "");
    ASSERT_TRUE(pathExists(install.path("acc.txt_0.cdb")));
    EXPECT_FALSE(pathExists(install.path("acc.txt_1.cdb")));
    const struct {
        const char* key;
        uint32_t value;
    } cases[] = {{"P12345", 9606}, {"Q99999", 10239}, {"NC_001422.1", 374840}, {"BIG", 4294967},
                 {"ZEROS", 42},         {"NEG", static_cast<uint32_t>(-12)},  {"HUGE", 0x7FFFFFFF},
                 {"LOW", 0x80000000u},  {"KEY_NUM_CDB_FILES", 1}};
    for (const auto& c : cases) {
        bool found = false;
        EXPECT_EQ(partInt(install.path("acc.txt_0.cdb"), install.path("acc.txt"), c.key, found), c.value) << c.key;
        EXPECT_TRUE(found) << c.key;
    }
}

TEST(AccToTaxidIndex, HeaderLineEndsThePairs) {
    tarvex_test::QuietReporter quiet;
    TaxonomyInstall install;
    install.write("acc.txt", "accession taxid\nP12345 9606\n");
    std::string errorText;
    CAccToTaxidIndex index(TaxonomyInstall::relative("acc.txt"), 5, errorText, 1);
    EXPECT_TRUE(index.usable);
    EXPECT_EQ(index.partCount, 1);
    bool found = true;
    partInt(install.path("acc.txt_0.cdb"), install.path("acc.txt"), "P12345", found);
    EXPECT_FALSE(found);
    partInt(install.path("acc.txt_0.cdb"), install.path("acc.txt"), "accession", found);
    EXPECT_FALSE(found);
}

TEST(AccToTaxidIndex, SplitsIntoPartsAtTheSizeLimit) {
    tarvex_test::QuietReporter quiet;
    TaxonomyInstall install;
    writeTenPairs(install);
    // each pair counts 4 + 28 = 32 bytes: a limit of 100 starts a new part after 4 pairs
    std::string errorText;
    {
        CAccToTaxidIndex index(TaxonomyInstall::relative("acc.txt"), 5, errorText, 1, 100);
        EXPECT_TRUE(index.usable);
        EXPECT_EQ(index.partCount, 3);
    }
    const std::string source = install.path("acc.txt");
    bool found = false;
    EXPECT_EQ(partInt(install.path("acc.txt_0.cdb"), source, "KEY_NUM_CDB_FILES", found), 3u);
    const struct {
        const char* key;
        int part;
    } where[] = {{"ACC0", 0}, {"ACC3", 0}, {"ACC4", 1}, {"ACC7", 1}, {"ACC8", 2}, {"ACC9", 2}};
    for (const auto& w : where) {
        for (int part = 0; part < 3; ++part) {
            const uint32_t value = partInt(install.path("acc.txt_" + std::to_string(part) + ".cdb"), source,
                                           w.key, found);
            EXPECT_EQ(found, part == w.part) << w.key << " in part " << part;
            if (found) {
                EXPECT_EQ(value, 100u + static_cast<uint32_t>(w.key[3] - '0'));
            }
        }
    }

    // A second index opens the parts without reading the input.
    struct stat before {};
    ASSERT_EQ(stat(install.path("acc.txt_0.cdb").c_str(), &before), 0);
    CAccToTaxidIndex again(TaxonomyInstall::relative("acc.txt"), 5, errorText, 1, 100);
    EXPECT_TRUE(again.usable);
    EXPECT_EQ(again.partCount, 3);
    EXPECT_EQ(again.openPart, 0);
    struct stat after {};
    ASSERT_EQ(stat(install.path("acc.txt_0.cdb").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

// A part 0 whose part count is missing or out of bounds is rebuilt instead
// of sizing the part list.
TEST(AccToTaxidIndex, UnsoundPartCountRebuildsTheIndex) {
    tarvex_test::QuietReporter quiet;
    const struct {
        const char* what;
        bool present;
        uint32_t count;
    } cases[] = {{"no count", false, 0}, {"zero", true, 0}, {"over the bound", true, 0x7FFFFFFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TaxonomyInstall install;
        install.write("acc.txt", "P1 9606\n");
        const std::string path = TaxonomyInstall::relative("acc.txt");
        {
            bv_cachefile part0((path + "_0.cdb").c_str(), "1.0", path.c_str());
            ASSERT_TRUE(part0.create());
            if (c.present) part0.addInt32("KEY_NUM_CDB_FILES", c.count);
            ASSERT_TRUE(part0.finish());
        }
        std::string errorText;
        {
            CAccToTaxidIndex index(path, 5, errorText, 1);
            EXPECT_TRUE(index.usable);
            EXPECT_EQ(index.partCount, 1);
        }
        bool found = false;
        EXPECT_EQ(partInt(install.path("acc.txt_0.cdb"), install.path("acc.txt"), "KEY_NUM_CDB_FILES", found), 1u);
        EXPECT_EQ(partInt(install.path("acc.txt_0.cdb"), install.path("acc.txt"), "P1", found), 9606u);
        EXPECT_TRUE(found);
    }
}

TEST(AccToTaxidIndex, MissingInputIsNotUsableAndLeavesNoPart) {
    tarvex_test::QuietReporter quiet;
    TaxonomyInstall install;
    std::string errorText;
    CAccToTaxidIndex index(TaxonomyInstall::relative("absent.txt"), 7, errorText, 1);
    EXPECT_FALSE(index.usable);
    EXPECT_EQ(errorReporter.getLastNumber(), 246);
    EXPECT_EQ(errorReporter.getLastJob(), 7);
    EXPECT_NE(errorText.find("The taxonomy node file [" + install.shown("absent.txt") + "] is missing or empty"),
              std::string::npos)
        << errorText;
    EXPECT_EQ(errorText.back(), '\n');
    EXPECT_FALSE(pathExists(install.path("absent.txt_0.cdb")));
}

TEST(AccToTaxidIndex, OverlongAccessionEndsThePairs) {
    tarvex_test::QuietReporter quiet;
    TaxonomyInstall install;
    install.write("acc.txt", "A1 5\n" + std::string(CAccToTaxidIndex::maxAccessionLength + 1, 'Z') + " 6\nA2 7\n");
    std::string errorText;
    CAccToTaxidIndex index(TaxonomyInstall::relative("acc.txt"), 5, errorText, 1);
    EXPECT_TRUE(index.usable);
    bool found = false;
    EXPECT_EQ(partInt(install.path("acc.txt_0.cdb"), install.path("acc.txt"), "A1", found), 5u);
    EXPECT_TRUE(found);
    partInt(install.path("acc.txt_0.cdb"), install.path("acc.txt"), "A2", found);
    EXPECT_FALSE(found);
}

// A pairs file whose reading fails part-way (an I/O error) makes no index
// that would answer without the pairs after the fault: the index is not
// usable, the report says why, and the next build reads the file whole.
TEST(AccToTaxidIndex, AFileWhoseReadingFailsPartWayMakesNoIndex) {
    tarvex_test::QuietReporter quiet;
    TaxonomyInstall install;
    install.write("acc.txt", "A1 5\nA2 7\n");
    const std::string path = TaxonomyInstall::relative("acc.txt");
    std::string errorText;
    {
        tarvex_test::ReadFailingPartWay failing(path, "A1 5\n");
        CAccToTaxidIndex index(path, 5, errorText, 1);
        ASSERT_TRUE(failing.met());
        EXPECT_FALSE(index.usable);
    }
    EXPECT_EQ(errorReporter.getLastNumber(), 536);
    EXPECT_EQ(errorReporter.getLastJob(), 5);
    bool found = false;
    partInt(install.path("acc.txt_0.cdb"), install.path("acc.txt"), "A1", found);
    EXPECT_FALSE(found) << "an index of the pairs before the fault";
    EXPECT_FALSE(pathExists(install.path("acc.txt_0.cdb"))) << "the failed build's part stayed";
    CAccToTaxidIndex index(path, 5, errorText, 1);
    EXPECT_TRUE(index.usable);
    EXPECT_EQ(partInt(install.path("acc.txt_0.cdb"), install.path("acc.txt"), "A2", found), 7u);
    EXPECT_TRUE(found);
}

}  // namespace

namespace {

// A finished part 0 is trusted only with the parts it counts: a part that
// is missing, cut short, unfinished, of another version or not a regular
// file of its own makes the set be built again, not pass as usable.
TEST(AccToTaxidIndex, APartThatIsNotSoundRebuildsTheSet) {
    tarvex_test::QuietReporter quiet;
    const struct {
        const char* what;
        void (*damage)(const std::string& part);
    } cases[] = {
        {"missing", [](const std::string& part) { ASSERT_EQ(::unlink(part.c_str()), 0); }},
        {"cut short", [](const std::string& part) { ASSERT_EQ(::truncate(part.c_str(), 100), 0); }},
        {"unfinished",
         [](const std::string& part) {
             ASSERT_EQ(::unlink(part.c_str()), 0);
             bv_cachefile other(part.c_str(), "1.0", nullptr);
             ASSERT_TRUE(other.create());
             other.close();
         }},
        {"a FIFO in its place",
         [](const std::string& part) {
             ASSERT_EQ(::unlink(part.c_str()), 0);
             ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
         }},
        // Part 1 is finished, of the same source: followed, it would pass.
        {"a link to part 1",
         [](const std::string& part) {
             ASSERT_EQ(::unlink(part.c_str()), 0);
             ASSERT_EQ(::symlink("acc.txt_1.cdb", part.c_str()), 0);
         }},
        {"another version",
         [](const std::string& part) {
             ASSERT_EQ(::unlink(part.c_str()), 0);
             bv_cachefile other(part.c_str(), "0.9", nullptr);
             ASSERT_TRUE(other.create());
             ASSERT_TRUE(other.finish());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TaxonomyInstall install;
        const std::string path = buildThreePartSet(install);
        std::string errorText;
        c.damage(install.path("acc.txt_2.cdb"));
        {
            CAccToTaxidIndex index(path, 5, errorText, 1, 100);
            EXPECT_TRUE(index.usable);
            EXPECT_EQ(index.partCount, 3);
        }
        bool found = false;
        EXPECT_EQ(partInt(install.path("acc.txt_2.cdb"), install.path("acc.txt"), "ACC9", found), 109u);
        EXPECT_TRUE(found) << "the damaged part was trusted";
    }
}

}  // namespace

namespace {

// A disk that fills while a later part is written: the build is reported,
// the set not usable, and what the build wrote is removed (part 0 with its
// first pairs, the parts finished before), so that a full disk is not kept
// full by a set nothing can read; the next request builds the whole set
// again. The report names the part the disk filled, with the system's
// cause.
TEST(AccToTaxidIndex, AFullDiskInALaterPartLeavesNoPartBehind) {
    tarvex_test::LogOnlyReporter logOnly;
    for (const char* fullPart : {"acc.txt_1.cdb", "acc.txt_2.cdb", "acc.txt_0.cdb"}) {
        SCOPED_TRACE(fullPart);
        TaxonomyInstall install;
        const std::string path = writeTenPairs(install);
        std::string errorText;
        {
            std::optional<tarvex_test::FullDiskFor> full(std::in_place, install.path(fullPart));
            CAccToTaxidIndex index(path, 5, errorText, 1, 100);
            full.reset();
            EXPECT_FALSE(index.usable);
        }
        EXPECT_EQ(errorReporter.getLastNumber(), 536);
        const std::string log = tarvex_test::readFile(install.root() + "/logs/errorlog.txt");
        EXPECT_NE(log.find("Taxonomy cache failure: Failed to write to the cache file (" + install.shown(fullPart) +
                           "). Error -1 (No space left on device)"),
                  std::string::npos)
            << log;
        for (const char* part : {"acc.txt_0.cdb", "acc.txt_1.cdb", "acc.txt_2.cdb"})
            EXPECT_FALSE(pathExists(install.path(part))) << part << " of the failed build stayed";
        CAccToTaxidIndex index(path, 5, errorText, 1, 100);
        EXPECT_TRUE(index.usable);
        bool found = false;
        EXPECT_EQ(partInt(install.path("acc.txt_1.cdb"), install.path("acc.txt"), "ACC7", found), 107u);
        EXPECT_TRUE(found);
    }
}

}  // namespace

namespace {

// The build of a child process is killed as it creates part 2, with part 1
// finished and part 0 holding its first pairs: the next index notices and
// builds the whole set, never trusting the parts the killed build left.
SystemCalls callsBeforeKill;

int killedAtPartTwo(const char* path, int flags, mode_t mode) {
    const std::string name = path;
    if ((flags & O_CREAT) != 0 && name.size() > 6 && name.compare(name.size() - 6, 6, "_2.cdb") == 0)
        ::kill(::getpid(), SIGKILL);
    return callsBeforeKill.open(path, flags, mode);
}

TEST(AccToTaxidIndex, ABuildKilledPartWayIsBuiltAgain) {
    tarvex_test::QuietReporter quiet;
    TaxonomyInstall install;
    const std::string path = writeTenPairs(install);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        callsBeforeKill = systemCalls();
        systemCalls().open = &killedAtPartTwo;
        std::string errorText;
        CAccToTaxidIndex index(path, 5, errorText, 1, 100);
        ::_exit(3);  // not killed: the test fails below
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    bool found = false;
    EXPECT_EQ(partInt(install.path("acc.txt_1.cdb"), install.path("acc.txt"), "ACC4", found), 104u);
    ASSERT_TRUE(found) << "part 1 finished before the kill";

    std::string errorText;
    {
        CAccToTaxidIndex index(path, 5, errorText, 1, 100);
        EXPECT_TRUE(index.usable);
        EXPECT_EQ(index.partCount, 3);
    }
    EXPECT_EQ(partInt(install.path("acc.txt_0.cdb"), install.path("acc.txt"), "KEY_NUM_CDB_FILES", found), 3u);
    EXPECT_EQ(partInt(install.path("acc.txt_2.cdb"), install.path("acc.txt"), "ACC9", found), 109u);
    EXPECT_TRUE(found);
}

}  // namespace

namespace {

// Another task builds the set (it holds part 0, unfinished, and has written
// part 1): this task waits for it, then gives up without building or
// removing any part, so that one build of the set runs at a time. Once that
// task is gone without finishing, the set is built whole.
TEST(AccToTaxidIndex, ASetBeingBuiltElsewhereIsNotBuiltASecondTime) {
    tarvex_test::QuietReporter quiet;
    TaxonomyInstall install;
    const std::string path = writeTenPairs(install);
    {
        bv_cachefile part0(install.path("acc.txt_0.cdb").c_str(), "1.0", install.path("acc.txt").c_str());
        ASSERT_TRUE(part0.create());
        part0.close();
        bv_cachefile part1(install.path("acc.txt_1.cdb").c_str(), "1.0", install.path("acc.txt").c_str());
        ASSERT_TRUE(part1.create());
        ASSERT_TRUE(part1.addInt32("OTHER", 1));
        ASSERT_TRUE(part1.finish());
    }
    struct stat before {};
    ASSERT_EQ(::stat(install.path("acc.txt_0.cdb").c_str(), &before), 0);
    std::string errorText;
    {
        auto other = std::make_unique<tarvex_test::ForeignCacheLock>(install.path("acc.txt_0.cdb"));
        ASSERT_TRUE(other->held());
        tarvex_test::FakeClock clock;
        CAccToTaxidIndex index(path, 5, errorText, 1, 100);
        EXPECT_FALSE(index.usable);
        EXPECT_EQ(errorReporter.getLastNumber(), 536);
        EXPECT_GT(clock.elapsedMs(), 0) << "not waited for";
    }
    struct stat after {};
    ASSERT_EQ(::stat(install.path("acc.txt_0.cdb").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    bool found = false;
    EXPECT_EQ(partInt(install.path("acc.txt_1.cdb"), install.path("acc.txt"), "OTHER", found), 1u);
    EXPECT_TRUE(found) << "the other task's part 1 was replaced";

    CAccToTaxidIndex index(path, 5, errorText, 1, 100);
    EXPECT_TRUE(index.usable);
    EXPECT_EQ(partInt(install.path("acc.txt_1.cdb"), install.path("acc.txt"), "ACC4", found), 104u);
    EXPECT_TRUE(found);
    partInt(install.path("acc.txt_1.cdb"), install.path("acc.txt"), "OTHER", found);
    EXPECT_FALSE(found);
}

}  // namespace

namespace {

// Another task's build finishes while this task checks the parts of the
// part 0 it opened: the set it counted is no longer the set on disk, so the
// parts it checked may be the new build's. It is the new part 0 that counts
// them (here 2 parts, where the replaced one counted 3).
SystemCalls callsBeforeSwap;
std::string swapFrom, swapTo;
bool swapped = false;

int swapPartZeroAtPartOne(const char* path, int flags, mode_t mode) {
    const std::string name = path;
    if (!swapped && (flags & O_CREAT) == 0 && name.size() > 6 && name.compare(name.size() - 6, 6, "_1.cdb") == 0) {
        swapped = true;
        if (::rename(swapFrom.c_str(), swapTo.c_str()) != 0) swapped = false;
    }
    return callsBeforeSwap.open(path, flags, mode);
}

TEST(AccToTaxidIndex, APartZeroReplacedWhileItsPartsAreCheckedIsReadAgain) {
    tarvex_test::QuietReporter quiet;
    TaxonomyInstall install;
    const std::string path = buildThreePartSet(install);
    std::string errorText;
    swapFrom = install.path("new_0.cdb");
    swapTo = install.path("acc.txt_0.cdb");
    {
        bv_cachefile newer(swapFrom.c_str(), "1.0", install.path("acc.txt").c_str());
        ASSERT_TRUE(newer.create());
        ASSERT_TRUE(newer.addInt32("KEY_NUM_CDB_FILES", 2));
        ASSERT_TRUE(newer.finish());
    }
    swapped = false;
    callsBeforeSwap = systemCalls();
    systemCalls().open = &swapPartZeroAtPartOne;
    int32_t counted = 0;
    {
        CAccToTaxidIndex index(path, 5, errorText, 1, 100);
        counted = index.usable ? index.partCount : -1;
    }
    systemCalls() = callsBeforeSwap;
    ASSERT_TRUE(swapped);
    EXPECT_EQ(counted, 2) << "the replaced part 0's count, for parts it did not check";
}

}  // namespace

namespace {

// A pair whose accession is the part count's own key (a damaged or
// hostile pairs file) neither stands for the count nor makes each request
// build the set again.
TEST(AccToTaxidIndex, AnAccessionNamedAsThePartCountIsNotTheCount) {
    tarvex_test::QuietReporter quiet;
    for (const char* value : {"7", "0"}) {
        SCOPED_TRACE(value);
        TaxonomyInstall install;
        install.write("acc.txt", std::string("KEY_NUM_CDB_FILES ") + value + "\nA1 5\n");
        const std::string path = TaxonomyInstall::relative("acc.txt");
        std::string errorText;
        {
            CAccToTaxidIndex index(path, 5, errorText, 1);
            ASSERT_TRUE(index.usable);
        }
        // Held open, so that a new part 0 cannot take its inode number.
        const int held = ::open(install.path("acc.txt_0.cdb").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        struct stat before {};
        ASSERT_EQ(::fstat(held, &before), 0);
        CAccToTaxidIndex again(path, 5, errorText, 1);
        EXPECT_TRUE(again.usable);
        EXPECT_EQ(again.partCount, 1);
        struct stat after {};
        ASSERT_EQ(::stat(install.path("acc.txt_0.cdb").c_str(), &after), 0);
        EXPECT_EQ(before.st_ino, after.st_ino) << "built again";
        ::close(held);
    }
}

}  // namespace

namespace {

// What the next build leaves of a set of three parts: one built anew with
// fewer parts (the pairs file shrank) removes the parts the new count
// leaves out; one that fails (a full disk before it reaches the older set's
// last parts) or finds the pairs file gone removes the older set's parts
// too, since that set's part 0 is gone, nothing reads them, and they would
// keep a full disk full.
TEST(AccToTaxidIndex, TheNextBuildRemovesTheOlderSetsLaterParts) {
    tarvex_test::QuietReporter quiet;
    const struct {
        const char* what;
        void (*change)(TaxonomyInstall& install);
        const char* fullPart;  // writes to it fail as on a full disk
        bool usable;
        bool partZeroStays;
    } cases[] = {
        {"a smaller set", [](TaxonomyInstall& install) { install.write("acc.txt", "ACC0 100\nACC1 101\n"); }, nullptr,
         true, true},
        {"a failed build",
         [](TaxonomyInstall& install) {
             std::string pairs;
             for (int i = 0; i < 10; ++i) pairs += "ACC" + std::to_string(i) + " " + std::to_string(1000 + i) + "\n";
             install.write("acc.txt", pairs);
         },
         "acc.txt_1.cdb", false, false},
        {"the pairs file gone",
         [](TaxonomyInstall& install) { ASSERT_EQ(::unlink(install.path("acc.txt").c_str()), 0); }, nullptr, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TaxonomyInstall install;
        const std::string path = buildThreePartSet(install);
        std::string errorText;
        c.change(install);
        {
            std::optional<tarvex_test::FullDiskFor> full;
            if (c.fullPart != nullptr) full.emplace(install.path(c.fullPart));
            CAccToTaxidIndex index(path, 5, errorText, 1, 100);
            EXPECT_EQ(index.usable, c.usable);
            if (c.usable) {
                EXPECT_EQ(index.partCount, 1);
            }
        }
        EXPECT_EQ(pathExists(install.path("acc.txt_0.cdb")), c.partZeroStays);
        for (const char* part : {"acc.txt_1.cdb", "acc.txt_2.cdb"})
            EXPECT_FALSE(pathExists(install.path(part))) << part << " stayed";
    }
}

}  // namespace
