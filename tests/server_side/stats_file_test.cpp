/*
 * Tests readStatsFile and the random-sequence table built from a database's statistics.
 * readStatsFile parses "key : value" statistics text into a DatabaseStats record.
 * CRandomSequenceGenerator::init builds the residue table from the same file's frequency section.
 * Each StatsTest writes its text into a throwaway install, reads it back, and checks the fields,
 * the return value and the error log. The cases cover duplicate, out-of-range and binary lines,
 * other file versions, and missing, oversized or short-read files. The RandomSetUp tests write a
 * one-sequence database with chosen statistics and check which residues the table keeps and their
 * cumulative shares.
 */
#include "server_side/stats_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>

#include "common/error_reporter.h"
#include "common/system_calls.h"
#include "server_side/random_sequences.h"
#include "database/seq_iter.h"
#include "server_side/server_search_walk.h"
#include "support/control_file_writer.h"
#include "support/database_writer.h"
#include "support/fixture_install.h"
#include "support/reporter_switches.h"
#include "support/temp_dir.h"

using tarvex_test::DatabaseWriter;
using tarvex_test::FixtureInstall;
using tarvex_test::WorkingFolder;

namespace {

// Gives each test a fresh install named "stats" whose cgi folder is the working folder; members
// are built in declaration order, so the reporter comes first, then the install, then the folder
// change.
class StatsTest : public ::testing::Test {
protected:
    tarvex_test::LogOnlyReporter reporter;
    // Always writes sequence/x.stats, so each call replaces the previous text, and returns the
    // full path readStatsFile takes.
    std::string write(const std::string& text) {
        const std::string path = install.file("sequence/x.stats");
        install.write("sequence/x.stats", text);
        return path;
    }

    FixtureInstall install{"stats"};
    WorkingFolder cwd{install.cgiDir()};
};

TEST_F(StatsTest, ReadsEveryKnownKey) {
    // Besides the plain keys this checks several rules. Leading spaces and a trailing CR are
    // dropped ("  42", "2.5.1"). Residues keep only the integer part (12345678901.75 gives
    // 12345678901). A taxonomy line splits at its last '=', so "A=B title=7" gives the key "A=B
    // title". The first Mammals count wins over the later 99, and a line with no '=' is skipped.
    // The accession length is stored one above the file's 20. Type NA gives fileType 1.
    const std::string text =
        "Time files compressed (int) :\t1700000001\n"
        "Time of fasta files (int)   :\t-5\n"
        "Number of sequences         :\t  42\r\n"
        "Number of residues          :\t12345678901.75\n"
        "Num sequences for taxonomy  :\tMammals=30\n"
        "Num sequences for taxonomy  :\tA=B title=7\n"
        "Num sequences for taxonomy  :\tMammals=99\n"
        "Num sequences for taxonomy  :\tno equals sign\n"
        "Length of longest sequence  :\t35213\n"
        "Maximum Accession Length    :\t20\n"
        "Version of Tarvex           :\t2.5.1\r\n"
        "Version of this file        :\t5\n"
        "Type of fasta file          :\tNA\n"
        "Parse rule for accession    :\t>\\([^ ]*\\)\n"
        "Blocks for spectral library :\t3\n";
    DatabaseStats stats;
    EXPECT_TRUE(readStatsFile(write(text), 1, stats));
    EXPECT_EQ(stats.timeFilesCompressed, 1700000001);
    EXPECT_EQ(stats.timeOfFastaFiles, -5);
    EXPECT_EQ(stats.numSequences, 42);
    EXPECT_EQ(stats.numResidues, 12345678901);
    EXPECT_EQ(stats.taxonomyCounts, (std::map<std::string, int32_t>{{"Mammals", 30}, {"A=B title", 7}}));
    EXPECT_EQ(stats.longestSequence, 35213);
    EXPECT_EQ(stats.maxAccessionLength, 21);
    EXPECT_EQ(stats.productVersion, "2.5.1");
    EXPECT_EQ(stats.fileType, 1);
    EXPECT_EQ(stats.parseRule, ">\\([^ ]*\\)");
    EXPECT_EQ(stats.spectralBlocks, 3);
    // None of these lines, the skipped ones included, earns a log entry.
    EXPECT_EQ(install.read("logs/errorlog.txt"), "");
}

// A file version other than 5 makes the read fail, yet the values parsed are still stored;
// spectralBlocks is 1 when the file names no block count.
TEST_F(StatsTest, OtherVersionFillsFieldsButFails) {
    DatabaseStats stats;
    EXPECT_FALSE(readStatsFile(write("Number of residues          :\t77\nVersion of this file        :\t4\n"
                                     "Type of fasta file          :\tXX\n"),
                               1, stats));
    EXPECT_EQ(stats.numResidues, 77);
    EXPECT_EQ(stats.fileType, 0);
    EXPECT_EQ(stats.spectralBlocks, 1);
}

TEST_F(StatsTest, NumbersOutOfRangeAreClamped) {
    DatabaseStats stats;
    // Each number lies past its field's range and is pinned to the nearest limit. The 23-digit
    // count and 1e300 go to INT32_MAX and INT64_MAX, and -99999999999 goes to INT32_MIN. An
    // accession length of INT32_MAX is not raised by one. The line built with an explicit length
    // of 11 keeps its embedded NULs and is skipped without failing the read.
    const std::string text = std::string("Number of sequences         :\t99999999999999999999999\n"
                                         "Number of residues          :\t1e300\n"
                                         "Maximum Accession Length    :\t2147483647\n"
                                         "Length of longest sequence  :\t-99999999999\n") +
                             std::string("\0\0garbage\0\n", 11) + "Version of this file        :\t5\n";
    EXPECT_TRUE(readStatsFile(write(text), 1, stats));
    EXPECT_EQ(stats.numSequences, INT32_MAX);
    EXPECT_EQ(stats.numResidues, INT64_MAX);
    EXPECT_EQ(stats.maxAccessionLength, INT32_MAX);
    EXPECT_EQ(stats.longestSequence, INT32_MIN);
}

// A file that cannot be opened leaves numSequences at the caller's 9; an empty path is refused as
// well.
TEST_F(StatsTest, MissingFileLeavesRecordAlone) {
    DatabaseStats stats;
    stats.numSequences = 9;
    EXPECT_FALSE(readStatsFile(install.file("sequence/none.stats"), 1, stats));
    EXPECT_EQ(stats.numSequences, 9);
    EXPECT_FALSE(readStatsFile("", 1, stats));
}

// A file far larger than any statistics file (a sparse one planted in its
// place) is not read, and one cut while it is read is not used.
TEST_F(StatsTest, AnOversizedOrCutFileIsNotUsed) {
    const std::string text = "Number of sequences         :\t42\nVersion of this file        :\t5\n";
    for (const char* how : {"oversized", "cut while read"}) {
        SCOPED_TRACE(how);
        const std::string path = write(text);
        // The hook table is copied so the substitute read can be undone before the next pass
        // rewrites the file and before the final whole read.
        const SystemCalls saved = systemCalls();
        if (std::string(how) == "oversized") {
            // One byte past 64 MiB; truncate extends the file with a hole, so the test uses no
            // disk space while the 87 bytes of text stay at its start.
            ASSERT_EQ(::truncate(path.c_str(), (int64_t{64} << 20) + 1), 0);
        } else {
            // The first read finds half the file, the next one its new end.
            systemCalls().read = [](int fd, void* buffer, size_t count) -> ssize_t {
                // Serves bytes only up to half of fstat's size and then reports end of file, so
                // the bytes read fall short of the size the file claims.
                struct stat st;
                if (::fstat(fd, &st) != 0) return -1;
                const off_t at = ::lseek(fd, 0, SEEK_CUR);
                if (at >= st.st_size / 2) return 0;
                return ::read(fd, buffer, std::min<size_t>(count, static_cast<size_t>(st.st_size / 2 - at)));
            };
        }
        DatabaseStats stats;
        EXPECT_FALSE(readStatsFile(path, 1, stats));
        systemCalls() = saved;
        // A refused file stores nothing, not even the lines read before the short read.
        EXPECT_EQ(stats.numSequences, 0);
    }
    // With the real calls back, the same text reads in full, so the failures above come from the
    // size and the short read, not from the text.
    DatabaseStats whole;
    EXPECT_TRUE(readStatsFile(write(text), 1, whole));
    EXPECT_EQ(whole.numSequences, 42);
}

TEST_F(StatsTest, SequencesTooLongAreReportedOnce) {
    DatabaseStats stats;
    // The warning carries the count from the file's "too long" line; the 12 is passed as it is.
    EXPECT_TRUE(readStatsFile(write("Number of sequences too long:\t3\nVersion of this file        :\t5\n"), 12, stats));
    EXPECT_EQ(stats.numTooLong, 3);
    EXPECT_NE(install.read("logs/errorlog.txt").find("3 sequences ignored because length greater"),
              std::string::npos);
}

// The random-sequence table, built from a database's statistics.
class RandomSetUp : public StatsTest {
protected:
    // Writes database "R" with one two-residue sequence, protein or nucleic, and the given
    // statistics text. It registers the database in a control file and initialises a generator
    // from half 0 of that entry, passing 5 through as it is.
    CRandomSequenceGenerator initFor(const std::string& statsText, bool nucleic) {
        DatabaseWriter db("R", install.file("sequence/R"));
        db.setFasta(">A\nMK\n").setNucleic(nucleic).setStatsText(statsText);
        EXPECT_TRUE(db.write());
        tarvex_test::ControlFileWriter control;
        const int e = control.addEntry("R");
        db.fillControlEntry(control, e, false);
        CRandomSequenceGenerator g;
        g.init(&control.half(e, 0), 5);
        return g;
    }
};

TEST_F(RandomSetUp, SmallDatabaseTakesTheBuiltInTable) {
    const std::map<char, int64_t> counts = {{'A', 100000}, {'K', 100000}};
    // At 50000 residues the database's own A and K counts are not used, and the built-in 26-letter
    // table is taken instead. Shares are scaled to 2^30, so A's 7 of 89 gives 7/89 × 1073741824 ≈
    // 84451604.
    const CRandomSequenceGenerator g = initFor(DatabaseWriter::statsText(1, 50000, 2, 1, false, counts), false);
    ASSERT_EQ(g.count, 26u);
    EXPECT_TRUE(g.normalised);
    EXPECT_EQ(g.total, 1u);
    EXPECT_EQ(g.residues[0], 'A');
    EXPECT_EQ(g.residues[25], 'Z');
    // A has 7 of 89, B none: the same cumulative share.
    EXPECT_EQ(g.cumulative[0], static_cast<uint32_t>(7.0 / 89 * (1u << 30)));
    EXPECT_EQ(g.cumulative[1], g.cumulative[0]);
    // Rounding at each step may leave the last entry up to 2 away from 2^30.
    EXPECT_NEAR(static_cast<double>(g.cumulative[25]), 1 << 30, 2);
}

TEST_F(RandomSetUp, IteratorInRandomModeSetsUpItsGenerator) {
    DatabaseWriter db("R", install.file("sequence/R"));
    db.setFasta(">A\nMKVL\n>B\nMK\n");
    ASSERT_TRUE(db.write());
    tarvex_test::ControlFileWriter control;
    const int e = control.addEntry("R");
    db.fillControlEntry(control, e, false);
    CSequenceIterator it;
    ServerSearchWalk search;
    int32_t counter = -1;
    SequenceIteratorOptions options;
    options.search = &search;
    options.randomMode = true;
    options.randomCount = 10;
    options.jobNumber = 5;
    options.counter = &counter;
    it.open(&control.half(e, 0), options);
    // Opening in random mode builds the generator inside the search walk; randomCount reaches the
    // walk unchanged and the walk starts at index 0.
    EXPECT_EQ(search.generator().count, 26u);  // 6 residues: the built-in table
    EXPECT_TRUE(search.generator().normalised);
    EXPECT_EQ(search.randomCount(), 10);
    EXPECT_EQ(it.currentIndex(), 0);
    it.close();
}

TEST_F(RandomSetUp, LargeNucleicDatabaseTakesOnlyTheFourBases) {
    // The counts add to 1075200, of which N is 51200. Only A, C, G and T are kept, so the shares
    // are taken over 1024000. A is 307200/1024000 = 0.3 of 2^30, and T ends exactly at 2^30.
    const std::map<char, int64_t> counts = {{'A', 1024 * 300}, {'C', 1024 * 200}, {'G', 1024 * 200},
                                            {'N', 1024 * 50},  {'T', 1024 * 300}};
    const CRandomSequenceGenerator g = initFor(DatabaseWriter::statsText(1, 1000000, 2, 1, true, counts), true);
    ASSERT_EQ(g.count, 4u);
    EXPECT_EQ(std::string(g.residues, 4), "ACGT");
    EXPECT_EQ(g.cumulative[0], static_cast<uint32_t>(300.0 / 1000 * (1u << 30)));
    EXPECT_EQ(g.cumulative[3], 1u << 30);
}

TEST_F(RandomSetUp, TableWithoutFrequencyHeaderStaysEmpty) {
    // The header must be "Residue" and "Frequency" separated by a tab; written with a space, no
    // row after it is kept and the table is not normalised.
    const CRandomSequenceGenerator g = initFor(
        "Number of residues          :\t1000000\nVersion of this file        :\t5\nResidue Frequency\nA\t5000\n",
        false);
    EXPECT_EQ(g.count, 0u);
    EXPECT_FALSE(g.normalised);
}

TEST_F(RandomSetUp, LongLinesAreReadWholeAndBadCountsSkipped) {
    const std::string longLine = "Q\t" + std::string(3000, '9');  // a number far out of range, then more text
    const CRandomSequenceGenerator g =
        initFor("Number of residues          :\t1000000\nResidue\tFrequency\nA\t2048\nB\t-4096\nC\tx\n" + longLine +
                    std::string(2000, 'A') + "\nD\t1024\n\nE\t1024\n",
                false);
    // Q's number reads as the largest int (sscanf), A, Q and D are taken; the
    // blank line ends the table.
    ASSERT_EQ(g.count, 3u);
    EXPECT_EQ(std::string(g.residues, 3), "AQD");
}

}  // namespace
