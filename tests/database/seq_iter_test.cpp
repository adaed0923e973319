#include "database/seq_iter.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <fstream>
#include <array>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/error_reporter.h"
#include "common/mmapfile_guard.h"
#include "common/system_calls.h"
#include "database/accession.h"
#include "database/taxonomy_rules.h"
#include "support/control_file_writer.h"
#include "support/database_writer.h"
#include "support/fake_monitor.h"
#include "support/fixture_install.h"
#include "support/reporter_switches.h"
#include "support/temp_dir.h"

using namespace brenvik;
using tarvex_test::ControlFileWriter;
using tarvex_test::DatabaseWriter;
using tarvex_test::FakeMonitor;
using tarvex_test::FixtureInstall;
using tarvex_test::WorkingFolder;

namespace {

// Rewrites index record `entry` of a written database as `edit` changes it;
// the record as written.
IndexRecord editIndexRecord(const std::string& i00Path, int64_t entry, const std::function<void(IndexRecord&)>& edit) {
    std::fstream i00(i00Path, std::ios::in | std::ios::out | std::ios::binary);
    char bytes[48];
    i00.seekg(entry * 48);
    i00.read(bytes, 48);
    IndexRecord record = decodeIndexRecord(bytes);
    edit(record);
    encodeIndexRecord(record, bytes);
    i00.seekp(entry * 48);
    i00.write(bytes, 48);
    return record;
}

// What the programs' look-ups read while they walk.
constexpr uint32_t kLookUp = ITER_ACCESSIONS | ITER_PLAIN_COUNTER;
constexpr uint32_t kEverything = kLookUp | ITER_SEQUENCE | ITER_TAXIDS | ITER_LENGTH | ITER_TITLE;

const char kProteins[] =
    ">P1 first protein\x01Q1 second name\n"
    "MKVL\n"
    ">P2 middle\n"
    "MKLLAAA\n"
    "WWW\n"
    ">P3 last\x01HID hidden one\n"
    "MA\n";

// The paths given to open, openat and stat while one is alive.
struct RecordedPaths {
    static inline SystemCalls real;
    static inline std::vector<std::string> paths;
    RecordedPaths() {
        real = systemCalls();
        paths.clear();
        systemCalls().open = [](const char* path, int flags, mode_t mode) {
            paths.emplace_back(path);
            return real.open(path, flags, mode);
        };
        systemCalls().openat = [](int folder, const char* path, int flags, mode_t mode) {
            paths.emplace_back(path);
            return real.openat(folder, path, flags, mode);
        };
        systemCalls().stat = [](const char* path, struct stat* st) {
            paths.emplace_back(path);
            return real.stat(path, st);
        };
    }
    ~RecordedPaths() { systemCalls() = real; }
    RecordedPaths(const RecordedPaths&) = delete;
    RecordedPaths& operator=(const RecordedPaths&) = delete;
};

// Counts the positional reads made while one is alive.
struct CountedReads {
    static inline SystemCalls real;
    static inline int count = 0;
    CountedReads() {
        real = systemCalls();
        count = 0;
        systemCalls().pread = [](int fd, void* buffer, size_t length, off_t offset) {
            ++count;
            return real.pread(fd, buffer, length, offset);
        };
    }
    ~CountedReads() { systemCalls() = real; }
    CountedReads(const CountedReads&) = delete;
    CountedReads& operator=(const CountedReads&) = delete;
};

// Takes every free place of the SIGBUS guard while it lives: a file mapped
// meanwhile cannot be guarded, so the iterator reads it with positional
// reads instead of through a mapping.
class GuardTableFull {
public:
    GuardTableFull() {
        for (char& place : places_) {
            if (!mmap_guard::guardReadOnlyMapping(&place, 1)) break;
            taken_.push_back(&place);
        }
    }
    ~GuardTableFull() {
        for (const char* place : taken_) mmap_guard::unguardReadOnlyMapping(place);
    }
    GuardTableFull(const GuardTableFull&) = delete;
    GuardTableFull& operator=(const GuardTableFull&) = delete;

private:
    std::array<char, 65> places_{};
    std::vector<const char*> taken_;
};

// How the reference file is read: through its mapping, or (when it cannot
// be mapped) by positional reads.
constexpr bool kReferenceReadPaths[] = {false, true};
std::string readPathName(bool positional) { return positional ? "positional reads" : "mapping"; }

// Reports land in the fixture's error log; none ends the test process.
class IteratorBase : public ::testing::Test {
protected:
    void TearDown() override { iterator.close(); }
    tarvex_test::LogOnlyReporter reporter;

    DatabaseWriter& proteins() {
        db = std::make_unique<DatabaseWriter>("TestDB", install.file("sequence/TestDB"));
        db->setFasta(kProteins).setTaxonomySection(1);
        db->setTaxIds(0, {9606}).setTaxIds(1, {10090, 10116}).setTaxIds(2, {});
        db->setAccessionFlag(2, "HID", 3);
        return *db;
    }

    // Writes the set and opens the iterator on it, in the mode asked for.
    void openDb(bool mapped, uint32_t flags = kLookUp, const TAXONOMY_RULES* rules = nullptr, uint16_t frameMask = 0) {
        ASSERT_TRUE(db->write()) << db->error();
        openWritten(mapped, flags, rules, frameMask);
    }
    // Opens the files as they lie now.
    void openWritten(bool mapped, uint32_t flags = kLookUp, const TAXONOMY_RULES* rules = nullptr,
                     uint16_t frameMask = 0) {
        entry = control.addEntry(db->name());
        db->fillControlEntry(control, entry, mapped);
        if (mapped) {
            ASSERT_TRUE(db->registerMapped(monitor, FakeMonitor::Owner::PidZero));
        }
        SequenceIteratorOptions options = walk(flags);
        options.rules = rules;
        options.frameMask = frameMask;
        openOn(options);
    }
    // The fixture's walk: job 7, the fixture's counter from -1.
    SequenceIteratorOptions walk(uint32_t flags = kLookUp) {
        SequenceIteratorOptions options;
        options.flags = flags;
        options.jobNumber = 7;
        options.counter = &counter;
        return options;
    }
    void openOn(const SequenceIteratorOptions& options) {
        opened = options.flags;
        counter = -1;
        iterator.open(&control.half(entry, 0), options);
    }

    void truncateFile(int kind, int64_t newSize) {
        std::filesystem::resize_file(db->path(kind), static_cast<uintmax_t>(newSize));
    }

    std::string errorLog() const { return install.read("logs/errorlog.txt"); }

    FixtureInstall install{"iter"};
    WorkingFolder cwd{install.cgiDir()};
    std::unique_ptr<DatabaseWriter> db;
    ControlFileWriter control;
    FakeMonitor monitor;
    int entry = 0;
    int32_t counter = -1;
    uint32_t opened = kLookUp;  // the walk's flags; what readEntry reads here too
    CSequenceIterator iterator;
};

// Every behaviour below must be the same through the shared mappings and
// through file reads.
class IteratorModes : public IteratorBase, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Modes, IteratorModes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Mapped" : "File"; });

TEST_P(IteratorModes, OpenPositionsOnFirstEntryInTheModeTheRecordSays) {
    proteins();
    openDb(GetParam());
    EXPECT_EQ(iterator.mode(), GetParam() ? CSequenceIterator::MODE_MAPPED : CSequenceIterator::MODE_FILE);
    EXPECT_EQ(iterator.currentIndex(), 0);
    EXPECT_FALSE(iterator.isAtEnd());
    // Nothing is shown before a read call has checked it.
    std::vector<std::string> accessions;
    getEntryAccessions(&iterator, accessions);
    EXPECT_EQ(accessions, std::vector<std::string>{});
    ASSERT_EQ(iterator.readEntry(-1, 0, nullptr, opened), ReadOutcome::Read);
    getEntryAccessions(&iterator, accessions);
    EXPECT_EQ(accessions, (std::vector<std::string>{"P1", "Q1"}));
    // Moving on leaves nothing to show until the next read.
    ASSERT_TRUE(iterator.next(true));
    getEntryAccessions(&iterator, accessions);
    EXPECT_EQ(accessions, std::vector<std::string>{});

    // What a read hands out is what that call asks for, whatever the walk
    // reads (a mapped walk points at every block).
    iterator.close();
    openOn(walk(ITER_PLAIN_COUNTER));
    ASSERT_EQ(iterator.readEntry(-1, 0, nullptr, ITER_PLAIN_COUNTER), ReadOutcome::Read);
    getEntryAccessions(&iterator, accessions);
    EXPECT_EQ(accessions, std::vector<std::string>{});
    ASSERT_EQ(iterator.readEntry(-1, 0, nullptr, ITER_ACCESSIONS), ReadOutcome::Read);
    getEntryAccessions(&iterator, accessions);
    EXPECT_EQ(accessions, (std::vector<std::string>{"P1", "Q1"}));
}

TEST_P(IteratorModes, FindAccessionWithAndWithoutAccessionIndex) {
    struct Case {
        const char* accession;
        int32_t index;
    };
    const Case cases[] = {{"P1", 0}, {"Q1", 0}, {"P2", 1}, {"P3", 2}, {"HID", -1}, {"NOPE", -1}, {"P", -1},
                          {"P22", -1}};
    for (bool cache : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.accession) + (cache ? " with cache" : " by scan"));
            control = ControlFileWriter();
            proteins().setAccessionIndex(cache);
            if (!cache) std::filesystem::remove(db->path(DB_FILE_ACCINDEX));
            monitor.stop();
            openDb(GetParam());
            const bool found = iterator.findAccession(c.accession) == AccessionSearch::Found;
            EXPECT_EQ(found, c.index >= 0);
            if (found) {
                EXPECT_EQ(iterator.currentIndex(), c.index);
                EXPECT_EQ(iterator.readEntry(-1, 0, nullptr, kLookUp | ITER_TITLE), ReadOutcome::Read);
                EXPECT_EQ(iterator.entry().title, db->entries()[c.index].titleLine);
            }
            iterator.close();
        }
    }
}

// The scan must find a record only at a record's start, although the text
// and its ending zero also lie at the end of longer accessions and among the
// bytes of sequence indexes (entry 48 is stored as "0\0\0\0", 49 as "1\0\0\0"),
// and must pass over hidden records to a later visible one.
TEST_P(IteratorModes, ScanFindsAccessionsOnlyAtTheStartOfARecord) {
    std::string fasta;
    for (int i = 0; i < 60; ++i) {
        fasta += ">E" + std::to_string(i);
        if (i == 0) fasta += " x\x01XE1 y\x01ZE z";
        if (i == 52 || i == 55) fasta += " x\x01" "1 y";
        if (i == 57) fasta += " x\x01ZE z";
        fasta += " entry\nMKV\n";
    }
    struct Case {
        const char* accession;
        int32_t index;
    };
    const Case cases[] = {{"1", 55},  {"0", -1},  {"E1", 1},  {"E11", 11}, {"ZE", 57},
                          {"XE1", 0}, {"E59", 59}, {"E", -1}, {"E60", -1}, {"", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.accession + "\"");
        control = ControlFileWriter();
        monitor.stop();
        db = std::make_unique<DatabaseWriter>("TestDB", install.file("sequence/TestDB"));
        db->setFasta(fasta).setAccessionIndex(false);
        db->setAccessionFlag(52, "1", 3).setAccessionFlag(0, "ZE", 3);
        openDb(GetParam());
        const bool found = iterator.findAccession(c.accession) == AccessionSearch::Found;
        EXPECT_EQ(found, c.index >= 0);
        if (found) {
            EXPECT_EQ(iterator.currentIndex(), c.index);
        }
        iterator.close();
    }
}

// An accession file of several pieces of the search's reading: records of
// twelve bytes, so that records 5461 and 10922 lie across the ends of the
// first pieces, and at the end a record longer than a piece followed by a
// short one.
TEST_P(IteratorModes, ScanOverAnAccessionFileOfManyPieces) {
    std::string fasta;
    char title[32];
    for (int i = 0; i < 11000; ++i) {
        std::snprintf(title, sizeof title, ">A%05d e\nMK\n", i);
        fasta += title;
    }
    const std::string longAccession(70000, 'L');
    db = std::make_unique<DatabaseWriter>("TestDB", install.file("sequence/TestDB"));
    db->setFasta(fasta).setAccessionIndex(false);
    db->addAccession(10999, longAccession, 0).addAccession(10999, "TAIL", 0);
    openDb(GetParam());
    struct Case {
        std::string accession;
        int32_t index;
    };
    std::vector<Case> cases = {{"A00000", 0},         {"TAIL", 10999},   {longAccession, 10999},
                               {"A11000", -1},        {"A0000", -1},     {"00000", -1},
                               {"A10999", 10999},     {"L", -1},         {longAccession + "L", -1}};
    for (int i : {5459, 5460, 5461, 5462, 5463, 10920, 10921, 10922, 10923, 10924}) {
        std::snprintf(title, sizeof title, "A%05d", i);
        cases.push_back({title, i});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accession.substr(0, 12));
        // File mode searches from the current entry on: start each at the first.
        iterator.close();
        openOn(walk());
        const bool found = iterator.findAccession(c.accession) == AccessionSearch::Found;
        EXPECT_EQ(found, c.index >= 0);
        if (found) {
            EXPECT_EQ(iterator.currentIndex(), c.index);
        }
    }
}

TEST_P(IteratorModes, ReadEntryGivesTitleSequenceLengthAndTaxIds) {
    proteins();
    openDb(GetParam());
    const std::vector<std::vector<int32_t>> ids = {{9606}, {10090, 10116}, {}};
    for (int32_t i = 2; i >= 0; --i) {
        SCOPED_TRACE(i);
        constexpr uint32_t kAll = kLookUp | ITER_TITLE | ITER_SEQUENCE | ITER_LENGTH | ITER_TAXIDS;
        EXPECT_EQ(iterator.readEntry(i, 0, nullptr, kAll), ReadOutcome::Read);
        const auto& e = db->entries()[static_cast<size_t>(i)];
        EXPECT_EQ(iterator.currentIndex(), i);
        EXPECT_EQ(iterator.entry().title, e.titleLine);
        ASSERT_NE(iterator.entry().sequence, nullptr);
        const SequenceEntry read = iterator.entry();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.sequence), read.storedLength), e.residues);
        EXPECT_EQ(read.sequence[read.storedLength], 0);
        EXPECT_EQ(iterator.entry().length, static_cast<int32_t>(e.residues.size()));
        EXPECT_EQ(iterator.coding(), CODING_RESIDUES);
        EXPECT_EQ(iterator.entry().taxIds, ids[static_cast<size_t>(i)]);
    }
}

TEST_P(IteratorModes, DefaultTaxonomyIdWithoutTaxonomyFiles) {
    for (bool fixed : {false, true}) {
        SCOPED_TRACE(fixed);
        control = ControlFileWriter();
        monitor.stop();
        proteins().setTaxonomySection(0);
        TAXONOMY_RULES rules;
        rules.taxIdGiven = fixed;
        rules.taxId = 562;
        openDb(GetParam(), kLookUp | ITER_TAXIDS, &rules);
        EXPECT_FALSE(std::filesystem::exists(db->path(DB_FILE_TAXIDS)));
        ASSERT_EQ(iterator.findAccession("P2"), AccessionSearch::Found);
        EXPECT_EQ(iterator.readEntry(-1, 0, nullptr, opened), ReadOutcome::Read);
        EXPECT_EQ(iterator.entry().taxIds, std::vector<int32_t>{fixed ? 562 : 1});
        iterator.close();
    }
}

TEST_P(IteratorModes, NucleicAcidSequenceAndFrameLengths) {
    db = std::make_unique<DatabaseWriter>("NA", install.file("sequence/NA"));
    db->setFasta(">N1 ten bases\nACGTACGTAC\n>N2 five\nTCAGN\n").setNucleic(true);
    openDb(GetParam(), kLookUp | ITER_SEQUENCE | ITER_LENGTH);
    EXPECT_EQ(iterator.coding(), CODING_FOUR_BIT);
    const int32_t expected[7] = {0, 3, 3, 2, 3, 3, 2};
    for (int frame = 1; frame <= 6; ++frame) {
        EXPECT_EQ(iterator.readEntry(0, frame, nullptr, opened), ReadOutcome::Read);
        EXPECT_EQ(iterator.entry().length, expected[frame]) << "frame " << frame;
    }
    EXPECT_EQ(iterator.readEntry(1, 1, nullptr, opened), ReadOutcome::Read);
    ASSERT_NE(iterator.entry().sequence, nullptr);
    ASSERT_EQ(iterator.entry().sequenceBytes, 3u);
    // T C | A G | N end: low half first.
    EXPECT_EQ(iterator.entry().sequence[0], 0x21);
    EXPECT_EQ(iterator.entry().sequence[1], 0x43);
    EXPECT_EQ(iterator.entry().sequence[2], 0x05);
}

TEST_P(IteratorModes, FrameMaskVisitsOnlyEnabledFrames) {
    db = std::make_unique<DatabaseWriter>("NA", install.file("sequence/NA"));
    db->setFasta(">N1\nACGTACGTAC\n>N2\nACGTA\n").setNucleic(true);
    openDb(GetParam(), kLookUp | ITER_SEQUENCE | ITER_LENGTH, nullptr, 5);
    std::vector<std::pair<int32_t, int32_t>> visits = {{iterator.currentIndex(), iterator.frame()}};
    while (iterator.nextFrame()) visits.emplace_back(iterator.currentIndex(), iterator.frame());
    EXPECT_EQ(visits, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {0, 3}, {1, 1}, {1, 3}}));
    EXPECT_EQ(iterator.visited(), 4);
    EXPECT_EQ(iterator.totalLength(), 3 + 2 + 1 + 1);
}

// A marker that records what it is told and reports "all found" after a limit.
class RecordingMarker : public AccessionMarker {
public:
    explicit RecordingMarker(size_t limit) : limit_(limit) {}
    bool markAccessionFound(std::string_view accession, int32_t index) override {
        calls.emplace_back(std::string(accession), index);
        return calls.size() < limit_;
    }
    std::vector<std::pair<std::string, int32_t>> calls;

private:
    size_t limit_;
};

TEST_P(IteratorModes, MarkFoundAccessionsPassesEveryVisibleAccessionAndStopsWhenTold) {
    proteins().addAccession(1, "P1").addAccession(2, "DUP").addAccession(2, "DUP");
    openDb(GetParam());
    using Calls = std::vector<std::pair<std::string, int32_t>>;
    const Calls all = {{"P1", 0}, {"Q1", 0}, {"P2", 1}, {"P1", 1}, {"P3", 2}, {"DUP", 2}, {"DUP", 2}};
    RecordingMarker everything(100);
    EXPECT_EQ(iterator.markFoundAccessions(everything), ReadOutcome::Read);
    EXPECT_EQ(everything.calls, all);

    iterator.close();
    control = ControlFileWriter();
    monitor.stop();
    openDb(GetParam());
    RecordingMarker three(3);
    EXPECT_EQ(iterator.markFoundAccessions(three), ReadOutcome::Read);
    EXPECT_EQ(three.calls, Calls(all.begin(), all.begin() + 3));
}

// Models the POST request's bookkeeping: accessions in request order,
// duplicates allowed; a hit records the entry for every request position;
// "stop" once every distinct accession is found.
class RequestMarker : public AccessionMarker {
public:
    explicit RequestMarker(std::vector<std::string> requested) : requested_(std::move(requested)) {
        found.assign(requested_.size(), -1);
        for (const std::string& a : requested_) distinct_.emplace(a, false);
    }
    bool markAccessionFound(std::string_view accession, int32_t index) override {
        ++calls;
        auto it = distinct_.find(std::string(accession));
        if (it == distinct_.end()) return true;
        if (!it->second) ++foundCount_;
        it->second = true;
        for (size_t i = 0; i < requested_.size(); ++i)
            if (requested_[i] == accession) found[i] = index;
        return foundCount_ < distinct_.size();
    }
    std::vector<int32_t> found;
    size_t calls = 0;

private:
    std::vector<std::string> requested_;
    std::map<std::string, bool> distinct_;
    size_t foundCount_ = 0;
};

// Entries "ACC000000" ... each with a second accession, its name + ".1".
std::string numberedAccession(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "ACC%06d", i);
    return name;
}
std::string numberedEntries(int count) {
    std::string fasta;
    for (int i = 0; i < count; ++i) fasta += ">" + numberedAccession(i) + "\x01" + numberedAccession(i) + ".1\nMK\n";
    return fasta;
}

// Large enough that a file-mode scan runs through several read-ahead windows
// of the accession and index files.
TEST_P(IteratorModes, MarkFoundAccessionsOverManyRequestedAccessions) {
    constexpr int kEntries = 40000;
    db = std::make_unique<DatabaseWriter>("Big", install.file("sequence/Big"));
    db->setFasta(numberedEntries(kEntries)).setAccessionIndex(false);
    db->addAccession(5, "SHARED").addAccession(30000, "SHARED").addAccession(7, "HIDDEN", 3);
    const size_t records = 2 * kEntries + 3;
    struct Case {
        std::vector<std::string> requested;
        std::vector<int32_t> found;
        bool stopsEarly;
    };
    const Case cases[] = {
        {{"ACC039990", "ACC000010", "ACC020000.1", "ACC020000.1", "SHARED", "ACC000010"},
         {39990, 10, 20000, 20000, 30000, 10},
         true},
        {{"ACC000001", "HIDDEN", "MISSING", "ACC039999.1", "ACC000001"}, {1, -1, -1, 39999, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested.front());
        control = ControlFileWriter();
        monitor.stop();
        openDb(GetParam());
        RequestMarker marker(c.requested);
        EXPECT_EQ(iterator.markFoundAccessions(marker), ReadOutcome::Read);
        EXPECT_EQ(marker.found, c.found);
        if (c.stopsEarly) {
            EXPECT_LT(marker.calls, records - 10);
        } else {
            EXPECT_EQ(marker.calls, records - 1);  // every record but the hidden one
        }
        iterator.close();
    }
}

// The request's marker, which says how many accessions are left: the walk
// may then hand records over in batches across entries, but must stop at
// the same record, on the same entry, with the same indexes as one by one.
class CountingRequestMarker : public RequestMarker {
public:
    explicit CountingRequestMarker(const std::vector<std::string>& requested)
        : RequestMarker(requested), unfound_(requested.begin(), requested.end()) {}
    size_t accessionsLeft() const override { return unfound_.size(); }
    bool markAccessionFound(std::string_view accession, int32_t index) override {
        unfound_.erase(std::string(accession));
        return RequestMarker::markAccessionFound(accession, index);
    }

private:
    std::set<std::string> unfound_;
};

TEST_P(IteratorModes, MarkingInBatchesStopsAtTheSameRecordAsOneByOne) {
    db = std::make_unique<DatabaseWriter>("Big", install.file("sequence/Big"));
    db->setFasta(numberedEntries(3000)).setAccessionIndex(false);
    db->addAccession(40, "SHARED").addAccession(90, "SHARED").addAccession(95, "HIDDEN", 3);
    // Found last: ACC000700.1, the second record of entry 700; the records
    // before it are 2 per entry plus SHARED twice (HIDDEN is not handed over).
    std::vector<std::string> requested;
    for (int i = 0; i < 100; ++i) requested.push_back(numberedAccession(i * 5));
    requested.push_back("SHARED");
    requested.push_back("ACC000700.1");
    requested.push_back("ACC000005");  // twice
    openDb(GetParam());
    CountingRequestMarker marker(requested);
    EXPECT_EQ(iterator.markFoundAccessions(marker), ReadOutcome::Read);
    EXPECT_EQ(marker.calls, 2u * 700 + 2 + 2);
    EXPECT_EQ(marker.accessionsLeft(), 0u);
    if (!GetParam()) {
        EXPECT_EQ(iterator.currentIndex(), 700);  // no entry read past the stop
    }
    std::vector<int32_t> expected;
    for (int i = 0; i < 100; ++i) expected.push_back(i * 5);
    expected.insert(expected.end(), {90, 700, 5});
    EXPECT_EQ(marker.found, expected);
}

TEST_P(IteratorModes, DamagedAccessionIndexFallsBackToTheScan) {
    for (const char* damage : {"garbage", "truncated"}) {
        SCOPED_TRACE(damage);
        control = ControlFileWriter();
        monitor.stop();
        proteins();
        ASSERT_TRUE(db->write());
        const std::string cache = db->path(DB_FILE_ACCINDEX);
        if (std::string(damage) == "garbage") {
            std::ofstream(cache, std::ios::binary | std::ios::trunc) << std::string(5000, '\xff');
        } else {
            std::filesystem::resize_file(cache, std::filesystem::file_size(cache) / 2);
        }
        entry = control.addEntry(db->name());
        db->fillControlEntry(control, entry, GetParam());
        if (GetParam()) {
            ASSERT_TRUE(db->registerMapped(monitor, FakeMonitor::Owner::PidZero));
        }
        openOn(walk());
        ASSERT_EQ(iterator.findAccession("P3"), AccessionSearch::Found);
        EXPECT_EQ(iterator.currentIndex(), 2);
        iterator.close();
    }
}

TEST_P(IteratorModes, LongTitleIsReadWhole) {
    const std::string title = ">LONG " + std::string(700, 'x') + "\x01SECOND " + std::string(900, 'y');
    db = std::make_unique<DatabaseWriter>("Titles", install.file("sequence/Titles"));
    db->setFasta(">SHORT one\nMK\n" + title + "\nMKV\n>AFTER\nM\n");
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "read ahead" : "read where it lies");
        openDb(GetParam(), kLookUp | ITER_TITLE);
        if (ahead) iterator.readTitlesAhead({1, 2});
        ASSERT_EQ(iterator.findAccession("SECOND"), AccessionSearch::Found);
        EXPECT_EQ(iterator.readEntry(-1, 0, nullptr, opened), ReadOutcome::Read);
        EXPECT_EQ(iterator.entry().title, title);
        EXPECT_EQ(iterator.readEntry(2, 0, nullptr, opened), ReadOutcome::Read);
        EXPECT_EQ(iterator.entry().title, ">AFTER");
        iterator.close();
    }
}

// A title line holds no zero byte: zeros there are a FASTA file damaged
// (zeroed by a crash, or cut and lengthened by a hole), not a title to show,
// and a line of zeros running to the end of a large file is not read whole
// (64 MiB here, in 511-byte pieces, into memory).
TEST_P(IteratorModes, ATitleLineWithZerosIsLostDataAndIsNotReadToTheEnd) {
    struct Case {
        const char* what;
        std::string residues;  // of the last entry, as written
        std::string fasta;
        uint64_t hole;  // zeros added at the end
        uint32_t reads;
    };
    const std::string before = ">P1 first\nMK\n>P2 second\nMKV\n";
    const Case cases[] = {
        {"last title cut and followed by a hole", "MA", before + ">P3 la", 64u << 20, kLookUp | ITER_TITLE},
        {"the same, an entry without residues, its length asked for", "", before + ">P3 la", 64u << 20,
         kLookUp | ITER_LENGTH},
        {"a zero inside a title", "MA", ">P1 first\nMK\n>P2 sec" + std::string(1, '\0') + "ond\nMKV\n>P3 last\nMA\n",
         0, kLookUp | ITER_TITLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control = ControlFileWriter();
        monitor.stop();
        db = std::make_unique<DatabaseWriter>("Zeros", install.file("sequence/Zeros"));
        db->setFasta(before + ">P3 last\n" + c.residues + (c.residues.empty() ? "" : "\n"));
        ASSERT_TRUE(db->write()) << db->error();
        {
            std::ofstream fasta(db->fastaPath(), std::ios::binary | std::ios::trunc);
            fasta << c.fasta;
        }
        if (c.hole > 0) std::filesystem::resize_file(db->fastaPath(), c.fasta.size() + c.hole);
        openWritten(GetParam(), kLookUp | ITER_TITLE);
        const char* accession = c.hole > 0 ? "P3" : "P2";
        ASSERT_EQ(iterator.findAccession(accession), AccessionSearch::Found);
        CountedReads reads;
        EXPECT_EQ(iterator.readEntry(-1, 0, nullptr, c.reads), ReadOutcome::Lost);
        EXPECT_LT(CountedReads::count, 100);
        iterator.close();
    }
}

// An entry with residues has them on the lines after its title, so its title
// line has an end: a FASTA file that ends inside that line was cut, and the
// title read is a part of the real one. An entry without residues may end
// the file with its title (TitleLineAtItsOffset).
TEST_P(IteratorModes, ATitleCutByTheFilesEndIsLostDataWhenResiduesShouldFollow) {
    const std::string before = ">P1 first\nMK\n>P2 second\nMKV\n";
    for (const std::string& cut : {std::string(">P3 la"), std::string(">P3 last")}) {
        for (const bool ahead : {false, true}) {
            SCOPED_TRACE(cut + (ahead ? ", read ahead" : ""));
            control = ControlFileWriter();
            monitor.stop();
            db = std::make_unique<DatabaseWriter>("Cut", install.file("sequence/Cut"));
            db->setFasta(before + ">P3 last\nMA\n");
            ASSERT_TRUE(db->write()) << db->error();
            std::ofstream(db->fastaPath(), std::ios::binary | std::ios::trunc) << before + cut;
            openWritten(GetParam(), kLookUp | ITER_TITLE);
            if (ahead) iterator.readTitlesAhead({2});
            EXPECT_EQ(iterator.readEntry(2, 0, nullptr, kLookUp | ITER_TITLE), ReadOutcome::Lost)
                << iterator.entry().title;
            iterator.close();
        }
    }
}

// The title is the line at the entry's title offset. Blank lines and lines
// that begin with "#" or ";" are passed over, but only when the whole line
// fits one 511-byte piece; CR, LF and the end of the file end the line. The
// same holds for titles read ahead (an entry asked for twice, a title past
// the end of the file).
// The title is the line at the entry's title offset, past blank and comment
// lines that fit its first piece. An offset that does not lead to a title
// line (inside a comment too long to pass over, the middle of a line, the
// file's end) is no valid set's: lost data, never a title.
TEST_P(IteratorModes, TitleLineAtItsOffset) {
    const std::string longComment = "#" + std::string(600, 'c');
    const std::string head = longComment + "\n\n#c\r\n;x\n";
    // G and D have no residues, so that a title at the end of the file is one.
    const std::string fasta = head + ">A one\r\nMK\n>B two\nMKV\n>E\nM\n>F\nM\n>G\n>D four";
    struct Case {
        uint64_t offset;
        const char* title;  // null: lost
    };
    const Case cases[] = {
        {0, nullptr},                          // too long to be passed over
        {longComment.size() + 1, ">A one"},    // blank, comment with CR LF, comment
        {head.size() + 3, nullptr},            // from the middle of a line
        {fasta.find(">F\nM") + 3, nullptr},    // a line of residues
        {fasta.size() - 8, ">D four"},         // the line end before the title passed over
        {fasta.size() - 7, ">D four"},         // the end of the file ends it
    };
    for (const bool ahead : {false, true}) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(std::string(ahead ? "read ahead, " : "read where it lies, ") + std::to_string(i));
            control = ControlFileWriter();
            monitor.stop();
            db = std::make_unique<DatabaseWriter>("Titles", install.file("sequence/Titles"));
            db->setFasta(fasta);
            ASSERT_EQ(db->entries().size(), std::size(cases));
            for (size_t k = 0; k < std::size(cases); ++k) db->entries()[k].titleOffset = cases[k].offset;
            openDb(GetParam(), kLookUp | ITER_TITLE);
            if (ahead) iterator.readTitlesAhead({static_cast<int32_t>(i)});
            const ReadOutcome outcome = iterator.readEntry(static_cast<int32_t>(i), 0, nullptr, opened);
            EXPECT_EQ(outcome, cases[i].title != nullptr ? ReadOutcome::Read : ReadOutcome::Lost);
            EXPECT_EQ(iterator.entry().title, cases[i].title != nullptr ? cases[i].title : "");
            iterator.close();
        }
    }
}

TEST_P(IteratorModes, StaleAccessionIndexNeverGivesAnotherEntry) {
    struct Case {
        const char* accession;
        int32_t cached;
        int32_t expected;
    };
    const Case cases[] = {
        {"P3", 0, 2},     // points at the wrong entry
        {"HID", 2, -1},   // points at a hidden record
        {"P2", 99, 1},    // beyond the database
        {"P1", -5, 0},    // negative (stored as a large number)
        {"DUP", 2, 2},    // valid: taken without a scan, which would stop at entry 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accession);
        control = ControlFileWriter();
        monitor.stop();
        proteins().addAccession(0, "DUP").addAccession(2, "DUP").setCacheIndex(c.accession, c.cached);
        openDb(GetParam());
        const bool found = iterator.findAccession(c.accession) == AccessionSearch::Found;
        EXPECT_EQ(found, c.expected >= 0);
        if (found) {
            EXPECT_EQ(iterator.currentIndex(), c.expected);
        }
        iterator.close();
    }
}

// A record of one entry's accession block that names another entry (its
// index damaged) must not lead a look-up to that other entry, whose data
// would then be shown for an accession it does not have: the walk of the
// blocks finds the entry that holds it, and the search of the mapped file
// tells the damage.
TEST_P(IteratorModes, ARecordNamingAnotherEntryNeverGivesThatEntry) {
    proteins().setAccessionIndex(false);
    ASSERT_TRUE(db->write()) << db->error();
    std::filesystem::remove(db->path(DB_FILE_ACCINDEX));
    // "Q1", entry 0's second accession, made to name entry 1.
    std::fstream file(db->path(DB_FILE_ACCESSION), std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t at = bytes.find(std::string("Q1\0", 3));
    ASSERT_NE(at, std::string::npos);
    file.seekp(static_cast<std::streamoff>(at + 4));
    file.write("\x01\0\0\0", 4);
    file.close();
    openWritten(GetParam(), kLookUp);

    const AccessionSearch search = iterator.findAccession("Q1");
    ASSERT_NE(search, AccessionSearch::NotFound);
    if (search == AccessionSearch::Found) {
        EXPECT_EQ(iterator.currentIndex(), 0);
        const ReadOutcome read = iterator.readEntry(-1, 0, nullptr, kLookUp | ITER_TITLE);
        if (read == ReadOutcome::Read) {
            EXPECT_EQ(iterator.entry().title, db->entries()[0].titleLine);
        }
    }
}

// Taxonomy-ID lists follow one another without a gap: an index record whose
// list offset points at an earlier entry's list reads that entry's IDs. A
// look-up reads its entry and the next one only, so the gap to where the
// next list (or the file) starts is what shows the damage.
TEST_P(IteratorModes, ATaxonomyListOffsetNotEndingWhereTheNextListStartsIsLostData) {
    struct Case {
        const char* what;
        int entry;
        uint32_t offset;  // lists: entry 0 at 0 (one ID), 1 at 8 (two), 2 at 20 (one)
        std::string tail;  // bytes added at the end of the file
    };
    const Case cases[] = {
        {"last entry pointing at entry 0's list", 2, 0, ""},
        {"last entry pointing at entry 1's list", 2, 8, ""},
        {"bytes after the last list", 2, 20, std::string(4, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control = ControlFileWriter();
        monitor.stop();
        proteins().setTaxIds(2, {562});
        ASSERT_TRUE(db->write());
        editIndexRecord(db->path(DB_FILE_INDEX), c.entry, [&](IndexRecord& record) { record.taxIdOffset = c.offset; });
        std::ofstream(db->path(DB_FILE_TAXIDS), std::ios::binary | std::ios::app) << c.tail;
        openWritten(GetParam(), kLookUp);
        EXPECT_EQ(iterator.readEntry(c.entry, 0, nullptr, kLookUp | ITER_TAXIDS), ReadOutcome::Lost)
            << (iterator.entry().taxIds.empty() ? 0 : iterator.entry().taxIds[0]);
        iterator.close();
    }
}

// A look-up reads its entry's record and the next one; an offset that points
// back at an earlier entry's part (the last entry's above all, which has no
// next record) shows as out of order against the record before it.
TEST_P(IteratorModes, AnOffsetPointingBackAtAnEarlierEntryIsLostData) {
    struct Case {
        const char* what;
        int entry;
        void (*damage)(IndexRecord& record);
        uint32_t reads;
    };
    const Case cases[] = {
        {"title of entry 0", 2, [](IndexRecord& r) { r.titleOffset = 0; }, ITER_TITLE},
        {"sequence of entry 0", 2, [](IndexRecord& r) { r.sequenceOffset = 0; }, ITER_SEQUENCE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control = ControlFileWriter();
        monitor.stop();
        db = std::make_unique<DatabaseWriter>("Back", install.file("sequence/Back"));
        db->setFasta(">P1 one\nMK\n>P2 two\nMKV\n>P3 three\nMA\n");
        ASSERT_TRUE(db->write()) << db->error();
        editIndexRecord(db->path(DB_FILE_INDEX), c.entry, [&](IndexRecord& record) { c.damage(record); });
        openWritten(GetParam(), kLookUp);
        EXPECT_EQ(iterator.readEntry(c.entry, 0, nullptr, kLookUp | c.reads), ReadOutcome::Lost)
            << iterator.entry().title;
        iterator.close();
    }
}

// A length shorter than the stored sequence (which a read of the sequence
// tells by its end) is damage when only the length is asked for too: the
// stored sequence must end where the length says.
TEST_P(IteratorModes, ALengthShorterThanTheStoredSequenceIsLostDataWithoutTheSequence) {
    struct Case {
        const char* what;
        bool nucleic;
        int entry;
        uint32_t length;  // as the index gives it
    };
    const Case cases[] = {
        {"protein of 4 residues as 3", false, 0, 3},
        {"protein of 10 residues as 1", false, 1, 1},
        {"10 bases as 9", true, 0, 9},
        {"10 bases as 8", true, 0, 8},
        {"5 bases as 4", true, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control = ControlFileWriter();
        monitor.stop();
        db = std::make_unique<DatabaseWriter>("Len", install.file("sequence/Len"));
        if (c.nucleic)
            db->setFasta(">N1 ten bases\nACGTACGTAC\n>N2 five\nTCAGN\n").setNucleic(true);
        else
            db->setFasta(">P1 one\nMKVL\n>P2 two\nMKLLAAAWWW\n>P3 three\nMA\n");
        ASSERT_TRUE(db->write()) << db->error();
        editIndexRecord(db->path(DB_FILE_INDEX), c.entry, [&](IndexRecord& record) { record.length = c.length; });
        openWritten(GetParam(), kLookUp);
        EXPECT_EQ(iterator.readEntry(c.entry, c.nucleic ? 1 : 0, nullptr, kLookUp | ITER_LENGTH), ReadOutcome::Lost)
            << iterator.entry().length;
        iterator.close();
    }
}

// An entry's accession block ends where the next entry's begins: a next
// offset past the file's end leaves the entry no block, which is damage,
// never an entry without accessions.
TEST_P(IteratorModes, AnAccessionBlockEndingPastTheFileIsLostData) {
    for (const uint64_t offset : {uint64_t{1} << 40, uint64_t{100000}}) {
        SCOPED_TRACE(offset);
        control = ControlFileWriter();
        monitor.stop();
        db = std::make_unique<DatabaseWriter>("Blocks", install.file("sequence/Blocks"));
        db->setFasta(">P1 one\nMK\n>P2 two\nMKV\n>P3 three\nMA\n>P4 four\nMW\n");
        ASSERT_TRUE(db->write()) << db->error();
        editIndexRecord(db->path(DB_FILE_INDEX), 2, [&](IndexRecord& record) { record.accessionOffset = offset; });
        openWritten(GetParam(), kLookUp);
        EXPECT_EQ(iterator.readEntry(1, 0, nullptr, kLookUp), ReadOutcome::Lost)
            << iterator.entry().accessionBlock.size();
        iterator.close();
    }
}

TEST_P(IteratorModes, ReferenceTextEndsWhereTheRuleSays) {
    const std::string reference =
        "ID   P1\nAC   P1;\nDE   one\n//\n"
        "ID   P2\nDE   two\n"
        "ID   P3\nDE   three\n";
    struct Case {
        const char* rule;
        int32_t entry;
        const char* expected;
        const char* text;  // null: the three texts above; else entry 0's text, the others empty
    };
    const Case cases[] = {
        {"^ID   \\([^ ]*\\)", 0, "ID   P1\nAC   P1;\nDE   one\n", nullptr},  // up to "//"
        {"^ID   \\([^ ]*\\)", 1, "ID   P2\nDE   two\n", nullptr},            // accession after a plain line
        {"^ID   \\([^ ]*\\)", 2, "ID   P3\nDE   three\n", nullptr},          // end of the file
        // No rule line ends it, nor "//" for the title mark: the next
        // entry's text does.
        {">\\([^ ]*\\)", 0, "ID   P1\nAC   P1;\nDE   one\n//\n", nullptr},
        {nullptr, 1, "ID   P2\nDE   two\n", nullptr},
        {nullptr, 2, "ID   P3\nDE   three\n", nullptr},
        // A mark counts at the start of a later line only, "//" as a whole
        // line only (the last one too, without its line end).
        {">\\([^ ]*\\)", 0, ">P1 a>b\n", ">P1 a>b\n>P2\n"},
        {">\\([^ ]*\\)", 0, "\n", "\n>P2\nx\n"},
        {nullptr, 0, "//\nA ///\n///\n/\n", "//\nA ///\n///\n/\n//"},
        {nullptr, 0, "A\n", "A\n//\nB\n"},
        // Lines that end with CR LF or CR alone come out with LF.
        {">\\([^ ]*\\)", 0, ">P1\nb\nc\n", ">P1\r\nb\rc\r\n>P2\r\n"},
        {"^ID   \\([^ ]*\\)", 0, "ID   P1\nDE   one\n", "ID   P1\r\nDE   one\r\nID   P2\r\n"},
        {nullptr, 0, "A\nB", "A\r\nB"},
        // The rule matches either case.
        {"^ID   \\([^ ]*\\)", 0, "ID   P1\nDE   one\n", "ID   P1\nDE   one\nid   p2\n"},
    };
    for (const Case& c : cases) {
        for (const bool positional : kReferenceReadPaths) {
            SCOPED_TRACE(std::string(c.rule != nullptr ? c.rule : "no rule") + " " + std::to_string(c.entry) + " " +
                         (c.text != nullptr ? c.text : "") + " " + readPathName(positional));
            control = ControlFileWriter();
            monitor.stop();
            if (c.text == nullptr) {
                proteins().setReference(reference, {0, 29, 46});
            } else {
                const std::string text = c.text;
                proteins().setReference(text, {0, text.size(), text.size()});
            }
            openDb(GetParam(), kLookUp | ITER_REFERENCE);
            std::optional<GuardTableFull> full;
            if (positional) full.emplace();
            AccessionRule rule;
            if (c.rule != nullptr) rule.set(c.rule);
            EXPECT_EQ(iterator.readEntry(c.entry, 0, c.rule != nullptr ? &rule : nullptr, opened), ReadOutcome::Read);
            EXPECT_EQ(iterator.entry().referenceText, c.expected);
            iterator.close();
        }
    }
}

// A reference text begins at the start of a line: an offset inside a line
// (of the entry's own text or another's) would show the rest of that line
// and what follows as the entry's text, and the next entry's offset inside
// a line would end this text in the middle of one.
TEST_P(IteratorModes, AReferenceOffsetInsideALineIsLostData) {
    const std::string reference =
        "ID   P1\nAC   P1;\nDE   one\n//\n"
        "ID   P2\r\nDE   two\r\n"
        "ID   P3\nDE   three\n";
    struct Case {
        const char* what;
        std::vector<uint64_t> offsets;
        int32_t entry;
    };
    const Case cases[] = {
        {"inside the entry's first line", {0, 34, 48}, 1},
        {"inside the last entry's first line", {0, 29, 54}, 2},
        {"between a CR and its LF", {0, 29, 47}, 2},
        {"inside the previous entry's text", {0, 20, 48}, 1},
        {"the next entry's inside a line, ending this text there", {0, 23, 48}, 0},
    };
    for (const Case& c : cases) {
        for (const bool positional : kReferenceReadPaths) {
            SCOPED_TRACE(std::string(c.what) + " " + readPathName(positional));
            control = ControlFileWriter();
            monitor.stop();
            proteins().setReference(reference, c.offsets);
            openDb(GetParam(), kLookUp | ITER_REFERENCE);
            std::optional<GuardTableFull> full;
            if (positional) full.emplace();
            AccessionRule rule;
            rule.set("^ID   \\([^ ]*\\)");
            EXPECT_EQ(iterator.readEntry(c.entry, 0, &rule, opened), ReadOutcome::Lost)
                << iterator.entry().referenceText;
            iterator.close();
        }
    }
}

// A text longer than one read is read piece by piece: line ends that
// straddle two pieces (CR LF), CRs first met in a later piece and the last
// line without a line end come out as from a text read at once.
TEST_P(IteratorModes, LongReferenceTextReadInPiecesIsTheSameText) {
    std::string first = ">P1 ref\n", expected = ">P1 ref\n";
    for (int i = 0; first.size() < 300000; ++i) {
        const std::string line = "RL   line " + std::to_string(i) + std::string(static_cast<size_t>(i % 97), 'x');
        first += line + (first.size() < 100000 || i % 3 == 2 ? "\n" : i % 3 == 0 ? "\r\n" : "\r");
        expected += line + "\n";
    }
    const std::string last = ">P3 ref\n" + std::string(100000, 'y');
    for (const bool positional : kReferenceReadPaths) {
        SCOPED_TRACE(readPathName(positional));
        control = ControlFileWriter();
        monitor.stop();
        proteins().setReference(first + ">P2 ref\nline b\n" + last, {0, first.size(), first.size() + 15});
        openDb(GetParam(), kLookUp | ITER_REFERENCE);
        std::optional<GuardTableFull> full;
        if (positional) full.emplace();
        EXPECT_EQ(iterator.readEntry(0, 0, nullptr, opened), ReadOutcome::Read);
        EXPECT_EQ(iterator.entry().referenceText, expected);
        EXPECT_EQ(iterator.readEntry(2, 0, nullptr, opened), ReadOutcome::Read);
        EXPECT_EQ(iterator.entry().referenceText, last);
        iterator.close();
    }
}

// The texts are taken from the reference file's mapping, without a read
// call each; a file that cannot be mapped is read text by text.
TEST_P(IteratorModes, ReferenceTextsComeFromTheMappingWithoutAReadEach) {
    for (const bool positional : kReferenceReadPaths) {
        SCOPED_TRACE(readPathName(positional));
        control = ControlFileWriter();
        monitor.stop();
        proteins().setReference(">P1 ref\nline a\n>P2 ref\nline b\n>P3 ref\n", {0, 15, 30});
        openDb(GetParam(), kLookUp | ITER_REFERENCE);
        std::optional<GuardTableFull> full;
        if (positional) full.emplace();
        CountedReads reads;
        const char* const texts[] = {">P1 ref\nline a\n", ">P2 ref\nline b\n", ">P3 ref\n"};
        for (int32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(iterator.readEntry(i, 0, nullptr, opened), ReadOutcome::Read);
            EXPECT_EQ(iterator.entry().referenceText, texts[i]);
        }
        if (positional) {
            EXPECT_GE(CountedReads::count, 3);
        } else {
            EXPECT_EQ(CountedReads::count, 0);
        }
        iterator.close();
    }
}

TEST_P(IteratorModes, ReferenceWithGreaterThanRuleStopsAtNextTitle) {
    proteins().setReference(">P1 ref\nline a\n>P2 ref\nline b\n", {0, 15, 0});
    openDb(GetParam(), kLookUp | ITER_REFERENCE);
    AccessionRule rule;
    rule.set(">\\([^ ]*\\)");
    EXPECT_EQ(iterator.readEntry(0, 0, &rule, opened), ReadOutcome::Read);
    EXPECT_EQ(iterator.entry().referenceText, ">P1 ref\nline a\n");
    EXPECT_EQ(iterator.readEntry(1, 0, &rule, opened), ReadOutcome::Read);
    EXPECT_EQ(iterator.entry().referenceText, ">P2 ref\nline b\n");
}

// A reference file cut after the iterator opened (before its first text or
// after it, while the file is mapped): a text that meets the new end is lost
// data, never a shortened reference; one that ends with the whole file, or
// at its rule's end before the cut, is read as it is. Cut before the
// iterator opens, short of the last entry's text, the file is lost data as a
// whole, as the other files of the set are. The same through positional
// reads.
TEST_P(IteratorModes, ReferenceFileCutShortIsLostDataNeverAShorterText) {
    // Entries at 0, 29 and 46; the file is 65 bytes.
    const std::string small =
        "ID   P1\nAC   P1;\nDE   one\n//\n"
        "ID   P2\nDE   two\n"
        "ID   P3\nDE   three\n";
    // Entries at 0, 5,000 and 75,000 (a text longer than a read piece); the
    // file is 78,000 bytes over 20 pages of 4,096.
    std::string large;
    while (large.size() < 78000) large += "RL   " + std::string(44, 'x') + "\n";
    enum When { BeforeOpen, BeforeFirstText, AfterFirstText };
    struct Case {
        bool large;
        int64_t cutTo;  // -1: not cut
        When when;
        int32_t entry;
        ReadOutcome expected;
    };
    const Case cases[] = {
        {false, -1, AfterFirstText, 2, ReadOutcome::Read},  // ends with the file
        {false, 55, BeforeFirstText, 2, ReadOutcome::Lost},  // inside the text
        {false, 40, BeforeFirstText, 2, ReadOutcome::Lost},  // the text starts past the new end
        {false, 40, BeforeFirstText, 1, ReadOutcome::Lost},
        {false, 46, BeforeFirstText, 0, ReadOutcome::Read},  // ends at "//", before the cut
        {false, 0, BeforeOpen, 0, ReadOutcome::Lost},
        {false, 45, BeforeOpen, 0, ReadOutcome::Lost},  // the last text starts past the end
        {false, 46, BeforeOpen, 0, ReadOutcome::Read},  // the last text is empty: its offset is the size
        {false, 33, BeforeOpen, 1, ReadOutcome::Lost},  // inside the entry's first line
        // Cut while mapped: the rest of the last page reads as zeros...
        {false, 55, AfterFirstText, 2, ReadOutcome::Lost},
        {false, 64, AfterFirstText, 2, ReadOutcome::Lost},  // one byte short
        {false, 40, AfterFirstText, 1, ReadOutcome::Lost},
        {false, 46, AfterFirstText, 0, ReadOutcome::Read},
        // ... and the pages past it are lost to the guard.
        {true, 6000, AfterFirstText, 1, ReadOutcome::Lost},
        {true, 74000, AfterFirstText, 1, ReadOutcome::Lost},  // in the text's last page
        {true, 73728, AfterFirstText, 2, ReadOutcome::Lost},  // at a page start before the text
        {true, 77999, AfterFirstText, 2, ReadOutcome::Lost},  // one byte short
        {true, 20000, AfterFirstText, 0, ReadOutcome::Read},  // the text and the page after it stay
        {true, 20000, BeforeFirstText, 1, ReadOutcome::Lost},
    };
    for (const Case& c : cases) {
        for (const bool positional : kReferenceReadPaths) {
            static const char* const whenNames[] = {"before open", "before the first text", "after the first text"};
            SCOPED_TRACE(std::string(c.large ? "large, " : "small, ") + "cut to " + std::to_string(c.cutTo) + " " +
                         whenNames[c.when] + ", entry " + std::to_string(c.entry) + ", " + readPathName(positional));
            control = ControlFileWriter();
            monitor.stop();
            if (c.large) {
                proteins().setReference(large, {0, 5000, 75000});
            } else {
                proteins().setReference(small, {0, 29, 46});
            }
            ASSERT_TRUE(db->write());
            const auto cut = [&] {
                std::filesystem::resize_file(db->referencePath(), static_cast<uintmax_t>(c.cutTo));
            };
            if (c.when == BeforeOpen) cut();
            const size_t logged = errorLog().size();
            openWritten(GetParam(), kLookUp | ITER_REFERENCE);
            std::optional<GuardTableFull> full;
            if (positional) full.emplace();
            AccessionRule rule;
            rule.set("^ID   \\([^ ]*\\)");
            if (c.when == AfterFirstText) {
                ASSERT_EQ(iterator.readEntry(0, 0, &rule, opened), ReadOutcome::Read);
            }
            if (c.cutTo >= 0 && c.when != BeforeOpen) cut();
            EXPECT_EQ(iterator.readEntry(c.entry, 0, &rule, opened), c.expected) << iterator.entry().referenceText;
            if (c.expected == ReadOutcome::Lost) {
                EXPECT_EQ(iterator.entry().referenceText, "");
                EXPECT_NE(errorLog().find("Cannot iterate database TestDB", logged), std::string::npos);
            }
            iterator.close();
        }
    }
}

// A reference text holds no zero byte: zeros there are a file damaged (a
// crash, a cut file lengthened by a hole), not text to show, and a last text
// running into zeros to the end of a large file is not read on to that end
// (64 MiB here, in 64 KiB pieces, into memory).
TEST_P(IteratorModes, AReferenceTextWithZerosIsLostDataAndIsNotReadToTheEnd) {
    const std::string texts = "ID   P1\nAC   P1;\nDE   one\n//\nID   P2\nDE   two\n";
    struct Case {
        const char* what;
        std::string reference;
        uint64_t hole;  // zeros added at the end
        int32_t entry;
    };
    const Case cases[] = {
        {"the last text cut and followed by a hole", texts + "ID   P3\nDE   th", 64u << 20, 2},
        {"a zero inside a text", "ID   P1\nAC   P1;\nDE   o" + std::string(1, '\0') + "e\n//\nID   P2\nDE   two\nID   P3\n",
         0, 0},
    };
    for (const Case& c : cases) {
        for (const bool positional : kReferenceReadPaths) {
            SCOPED_TRACE(std::string(c.what) + ", " + readPathName(positional));
            control = ControlFileWriter();
            monitor.stop();
            proteins().setReference(texts + "ID   P3\nDE   three\n", {0, 29, 46});
            ASSERT_TRUE(db->write());
            {
                std::ofstream reference(db->referencePath(), std::ios::binary | std::ios::trunc);
                reference << c.reference;
            }
            if (c.hole > 0) std::filesystem::resize_file(db->referencePath(), c.reference.size() + c.hole);
            openWritten(GetParam(), kLookUp | ITER_REFERENCE);
            std::optional<GuardTableFull> full;
            if (positional) full.emplace();
            AccessionRule rule;
            rule.set("^ID   \\([^ ]*\\)");
            CountedReads reads;
            EXPECT_EQ(iterator.readEntry(c.entry, 0, &rule, opened), ReadOutcome::Lost)
                << iterator.entry().referenceText.size();
            EXPECT_LT(CountedReads::count, 100);
            iterator.close();
        }
    }
}

TEST_P(IteratorModes, NoLastSequenceReportsAndYieldsNothing) {
    proteins();
    ASSERT_TRUE(db->write());
    entry = control.addEntry(db->name());
    db->fillControlEntry(control, entry, GetParam());
    control.setDatabase(entry, 0, kDbLastSequence, -1);
    if (GetParam()) {
        ASSERT_TRUE(db->registerMapped(monitor, FakeMonitor::Owner::PidZero));
    }
    openOn(walk());
    EXPECT_TRUE(iterator.isAtEnd());
    EXPECT_EQ(iterator.findAccession("P1"), AccessionSearch::NotFound);
    EXPECT_NE(errorLog().find("Last sequence for this node is -1"), std::string::npos);
}

// A record whose sequence count and served range do not fit each other
// (three entries written): the last entry read would take the accession
// blocks of the entries the count leaves out, so a look-up is lost data,
// never another entry's answer.
TEST_P(IteratorModes, CountsThatDoNotFitEachOtherAreLostDataNeverAnotherEntry) {
    struct Case {
        const char* what;
        int32_t count, first, last;
    };
    const Case cases[] = {
        {"no sequences, three served", 0, 0, 2},
        {"two sequences, three served", 2, 0, 2},
        {"first served after the last", 3, 2, 1},
        {"negative first served", 3, -1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control = ControlFileWriter();
        monitor.stop();
        proteins();
        ASSERT_TRUE(db->write());
        entry = control.addEntry(db->name());
        db->fillControlEntry(control, entry, GetParam());
        control.setDatabase(entry, 0, kDbSequenceCount, c.count);
        control.setDatabase(entry, 0, kDbFirstSequence, c.first);
        control.setDatabase(entry, 0, kDbLastSequence, c.last);
        if (GetParam()) {
            ASSERT_TRUE(db->registerMapped(monitor, FakeMonitor::Owner::PidZero));
        }
        openOn(walk());
        EXPECT_EQ(iterator.findAccession("P3"), AccessionSearch::Lost) << iterator.currentIndex();
        EXPECT_NE(errorLog().find("Cannot iterate database TestDB"), std::string::npos);
        iterator.close();
        std::filesystem::remove(install.file("logs/errorlog.txt"));
    }
}

// Files cut shorter than the index says, before the iterator opens them:
// lost data at open in both modes (no "not found", no empty field), and
// every read stays inside the bytes that exist.
TEST_P(IteratorModes, CorruptAndTruncatedFilesAreNoDataNotACrash) {
    struct Case {
        const char* what;
        int kind;
        int64_t size;  // negative: that many bytes off the end

    };
    const Case cases[] = {
        {"index cut inside the last record", DB_FILE_INDEX, 48 * 2 + 20},
        {"accession file cut inside a record", DB_FILE_ACCESSION, 30},
        {"accession file cut inside the last record", DB_FILE_ACCESSION, -2},
        {"sequence file cut", DB_FILE_SEQUENCE, 6},
        {"sequence file one byte short", DB_FILE_SEQUENCE, -1},
        {"taxonomy-ID file cut", DB_FILE_TAXIDS, 6},
        {"taxonomy-ID file one byte short", DB_FILE_TAXIDS, -1},
        {"taxonomy-ID file emptied", DB_FILE_TAXIDS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control = ControlFileWriter();
        monitor.stop();
        proteins().setAccessionIndex(false);
        ASSERT_TRUE(db->write());
        std::filesystem::remove(db->path(DB_FILE_ACCINDEX));
        const int64_t whole = static_cast<int64_t>(std::filesystem::file_size(db->path(c.kind)));
        truncateFile(c.kind, c.size >= 0 ? c.size : whole + c.size);
        const size_t reported = errorLog().size();
        entry = control.addEntry(db->name());
        db->fillControlEntry(control, entry, GetParam());
        if (GetParam()) {
            ASSERT_TRUE(db->registerMapped(monitor, FakeMonitor::Owner::PidZero));
        }
        openOn(walk(kLookUp | ITER_TAXIDS));
        EXPECT_EQ(iterator.findAccession("P3"), AccessionSearch::Lost);
        EXPECT_NE(errorLog().find("Cannot iterate database TestDB", reported), std::string::npos);
        for (int32_t i = 0; i < 3; ++i) {
            (void)iterator.readEntry(i, 0, nullptr, kEverything);
            if (iterator.entry().sequence != nullptr) {
                EXPECT_GE(iterator.entry().sequenceBytes, uint64_t{iterator.entry().storedLength} + 1);
            }
            std::vector<std::string> accessions;
            getEntryAccessions(&iterator, accessions);
        }
        RecordingMarker marker(100);
        (void)iterator.markFoundAccessions(marker);
        iterator.close();
    }
}

// How much the process's peak memory grew while fn ran, in KiB: measured in
// a child process, so that nothing the test process already holds counts.
int64_t peakGrowthKb(const std::function<void()>& fn) {
    auto statusKb = [](const char* field) {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(field, 0) == 0) return static_cast<int64_t>(std::stoll(line.substr(std::strlen(field))));
        return int64_t{-1};
    };
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const int64_t before = statusKb("VmRSS:");
        fn();
        const int64_t growth = statusKb("VmHWM:") - before;
        (void)!::write(fds[1], &growth, sizeof growth);
        ::_exit(0);
    }
    ::close(fds[1]);
    int64_t growth = -1;
    if (pid < 0 || ::read(fds[0], &growth, sizeof growth) != static_cast<ssize_t>(sizeof growth)) growth = -1;
    ::close(fds[0]);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return growth;
}

// The accession file's last block runs to the file's end. A file made long
// by a hole (which costs its writer nothing) was read whole at open: 1 GB
// cost 1 GB of memory and two seconds before the lost-data message. Now no
// file that cannot be a valid set's is read further than its first wrong
// record, whatever its size; a long valid last block still opens.
TEST_P(IteratorModes, AnAccessionFileThatCannotBeValidCostsNoMoreMemoryForItsSize) {
    auto le32 = [](uint32_t v) {
        std::string bytes(4, '\0');
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(v >> (8 * i));
        return bytes;
    };
    struct Case {
        const char* what;
        int lastAccessions;    // accessions added to the last entry
        int64_t sparseSize;    // > 0: the file made this long with a hole
        std::string appended;  // bytes added after the last block
        bool lost;
    };
    const Case cases[] = {
        {"a hole to 1 GiB", 0, int64_t{1} << 30, "", true},
        {"a hole to 5 GiB, past any 32-bit block", 0, int64_t{5} << 30, "", true},
        {"a record of another entry after the last block", 0, 0, std::string("X\0\0", 3) + le32(0), true},
        {"a last block of 12,000 records, many pieces long", 12000, 0, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control = ControlFileWriter();
        monitor.stop();
        proteins().setAccessionIndex(false);
        for (int i = 0; i < c.lastAccessions; ++i) db->addAccession(2, "LAST" + std::to_string(i), 0);
        ASSERT_TRUE(db->write());
        std::filesystem::remove(db->path(DB_FILE_ACCINDEX));
        const std::string a00 = db->path(DB_FILE_ACCESSION);
        if (!c.appended.empty()) {
            std::ofstream(a00, std::ios::binary | std::ios::app) << c.appended;
        }
        if (c.sparseSize > 0) {
            ASSERT_EQ(::truncate(a00.c_str(), c.sparseSize), 0);
        }
        const size_t reported = errorLog().size();
        entry = control.addEntry(db->name());
        db->fillControlEntry(control, entry, GetParam());
        if (GetParam()) {
            ASSERT_TRUE(db->registerMapped(monitor, FakeMonitor::Owner::PidZero));
        }
        const int64_t growthKb = peakGrowthKb([&] {
            openOn(walk());
            const std::string last = c.lastAccessions > 0 ? "LAST" + std::to_string(c.lastAccessions - 1) : "P3";
            const AccessionSearch found = iterator.findAccession(last);
            if (found != (c.lost ? AccessionSearch::Lost : AccessionSearch::Found)) ::_exit(1);
            if (!c.lost && iterator.currentIndex() != 2) ::_exit(1);
        });
        EXPECT_GE(growthKb, 0) << "the look-up answered wrong";
        EXPECT_LT(growthKb, 32 * 1024) << "KiB";
        EXPECT_EQ(errorLog().find("Cannot iterate database TestDB", reported) != std::string::npos, c.lost);
        std::filesystem::remove(a00);
    }
}

// A file cut short after the iterator opened (or mapped) it. Linux faults
// only for whole pages past the new end; the rest of the last page reads as
// zeros without a signal, and a read comes back short. Whatever was read
// from past the new end is lost data (M512), never a shorter answer or "not
// found", and so is everything read after it.
TEST_P(IteratorModes, FileCutAfterOpenIsLostDataNeverAShorterAnswer) {
    constexpr int kEntries = 300;
    constexpr int kFasta = -1;
    std::string fasta;
    for (int i = 0; i < kEntries; ++i)
        fasta += ">E" + std::to_string(i) + " entry number " + std::to_string(i) + "\n" +
                 std::string(120, "ACDEFGHIKL"[i % 10]) + "\n";
    enum Call { kEntry, kMiddleEntry, kEntryTitlesAhead, kFind, kMark };
    struct Case {
        const char* what;
        int kind;     // kFasta for the FASTA file
        int64_t cut;  // bytes off the end; 0: cut to half
        uint32_t flags;
        Call call;
    };
    const Case cases[] = {
        {"sequence file 3 bytes short: zeros inside the last page", DB_FILE_SEQUENCE, 3, ITER_SEQUENCE, kEntry},
        {"sequence file cut to half: pages past the end", DB_FILE_SEQUENCE, 0, ITER_SEQUENCE, kEntry},
        // The middle entry's residues start where the cut is, inside a page.
        {"sequence file cut to half: zeros inside a page in the middle", DB_FILE_SEQUENCE, 0, ITER_SEQUENCE,
         kMiddleEntry},
        {"index file cut inside the last record", DB_FILE_INDEX, 20, 0, kEntry},
        {"taxonomy-ID file 2 bytes short", DB_FILE_TAXIDS, 2, ITER_TAXIDS, kEntry},
        {"FASTA file cut to half", kFasta, 0, ITER_TITLE, kEntry},
        {"FASTA file cut to half, titles read ahead", kFasta, 0, ITER_TITLE, kEntryTitlesAhead},
        {"accession file 3 bytes short, one look-up", DB_FILE_ACCESSION, 3, 0, kFind},
        {"accession file cut to half, the scan for many", DB_FILE_ACCESSION, 0, 0, kMark},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control = ControlFileWriter();
        monitor.stop();
        db = std::make_unique<DatabaseWriter>("CutDB", install.file("sequence/CutDB"));
        db->setFasta(fasta).setTaxonomySection(1).setAccessionIndex(false);
        for (int i = 0; i < kEntries; ++i) db->setTaxIds(i, {9606, 10000 + i});
        openDb(GetParam(), kLookUp | ITER_LENGTH | c.flags);
        ASSERT_EQ(iterator.readEntry(0, 0, nullptr, opened), ReadOutcome::Read);
        std::vector<std::string> accessions;
        getEntryAccessions(&iterator, accessions);
        EXPECT_EQ(accessions, std::vector<std::string>{"E0"});

        const std::string path = c.kind == kFasta ? db->fastaPath() : db->path(c.kind);
        const int64_t size = static_cast<int64_t>(std::filesystem::file_size(path));
        std::filesystem::resize_file(path, static_cast<uintmax_t>(c.cut == 0 ? size / 2 : size - c.cut));
        const size_t logged = errorLog().size();
        const int32_t last = kEntries - 1;
        switch (c.call) {
            case kEntry:
                EXPECT_EQ(iterator.readEntry(last, 0, nullptr, opened), ReadOutcome::Lost);
                break;
            case kMiddleEntry:
                EXPECT_EQ(iterator.readEntry(kEntries / 2, 0, nullptr, opened), ReadOutcome::Lost);
                break;
            case kEntryTitlesAhead:
                iterator.readTitlesAhead({0, last / 2, last});
                EXPECT_EQ(iterator.readEntry(0, 0, nullptr, opened), ReadOutcome::Lost);
                break;
            case kFind:
                EXPECT_EQ(iterator.findAccession("E" + std::to_string(last)), AccessionSearch::Lost);
                break;
            case kMark: {
                RecordingMarker marker(1000);
                EXPECT_EQ(iterator.markFoundAccessions(marker), ReadOutcome::Lost);
                break;
            }
        }
        // Lost for good: an entry the cut did not touch is not shown either,
        // nor what was read before.
        EXPECT_EQ(iterator.readEntry(0, 0, nullptr, opened), ReadOutcome::Lost);
        const SequenceEntry lost = iterator.entry();
        EXPECT_EQ(lost.sequence, nullptr);
        EXPECT_EQ(lost.storedLength, 0u);
        EXPECT_EQ(lost.length, 0);
        EXPECT_EQ(lost.title, "");
        EXPECT_EQ(lost.taxIds, std::vector<int32_t>{});
        getEntryAccessions(&iterator, accessions);
        EXPECT_EQ(accessions, std::vector<std::string>{});
        EXPECT_EQ(iterator.findAccession("E0"), AccessionSearch::Lost);
        const std::string log = errorLog().substr(logged);
        const size_t first = log.find("Cannot iterate database CutDB");
        EXPECT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find("Cannot iterate database", first + 1), std::string::npos) << "reported once\n" << log;
        iterator.close();
    }
}

// Seeded damage of every kind of file: bytes overwritten with random values,
// or the file cut at a random place. Whatever the iterator makes of it, it
// must stay inside the bytes that exist (the sanitizer build checks).
TEST_P(IteratorModes, RandomDamageNeverReadsOutsideTheFiles) {
    std::mt19937 random(20261210);
    const int kinds[] = {DB_FILE_INDEX, DB_FILE_SEQUENCE, DB_FILE_ACCESSION, DB_FILE_TAXIDS, DB_FILE_ACCINDEX};
    for (int kind : kinds) {
        for (int round = 0; round < 24; ++round) {
            SCOPED_TRACE(std::to_string(kind) + "/" + std::to_string(round));
            control = ControlFileWriter();
            monitor.stop();
            proteins().addAccession(1, "EXTRA");
            ASSERT_TRUE(db->write());
            const std::string path = db->path(kind);
            const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
            if (round % 4 == 3) {
                truncateFile(kind, static_cast<int64_t>(random() % static_cast<uint32_t>(size + 1)));
            } else {
                std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
                for (int n = 0; n < 4 && size > 0; ++n) {
                    f.seekp(static_cast<std::streamoff>(random() % static_cast<uint32_t>(size)));
                    const char byte = static_cast<char>(n % 2 == 0 ? 0xff : random());
                    f.write(&byte, 1);
                }
            }
            entry = control.addEntry(db->name());
            db->fillControlEntry(control, entry, GetParam());
            if (GetParam()) {
                ASSERT_TRUE(db->registerMapped(monitor, FakeMonitor::Owner::PidZero));
            }
            openOn(walk(kLookUp | ITER_TAXIDS));
            for (const char* accession : {"P3", "EXTRA", "Q1"}) (void)iterator.findAccession(accession);
            for (int32_t i = -1; i < 4; ++i) {
                (void)iterator.readEntry(i, 0, nullptr, kEverything);
                std::vector<std::string> accessions;
                getEntryAccessions(&iterator, accessions);
                if (iterator.entry().sequence != nullptr) {
                    EXPECT_LE(uint64_t{iterator.entry().storedLength} + 1, iterator.entry().sequenceBytes);
                }
            }
            RecordingMarker marker(1000);
            (void)iterator.markFoundAccessions(marker);
            iterator.close();
        }
    }
}

TEST_P(IteratorModes, HugeCountsAndOffsetsInRecordsAreLostDataNeverARead) {
    proteins();
    ASSERT_TRUE(db->write());
    // Entry 1: taxonomy count far beyond the file, sequence offset beyond the
    // file, and a length that would need more bytes than exist.
    std::fstream t00(db->path(DB_FILE_TAXIDS), std::ios::in | std::ios::out | std::ios::binary);
    t00.seekp(8);  // entry 1's list follows entry 0's count and one ID
    const char big[4] = {'\xff', '\xff', '\xff', '\x7f'};
    t00.write(big, 4);
    t00.close();
    std::fstream i00(db->path(DB_FILE_INDEX), std::ios::in | std::ios::out | std::ios::binary);
    i00.seekp(48 + 36);
    i00.write(big, 4);
    i00.close();
    entry = control.addEntry(db->name());
    db->fillControlEntry(control, entry, GetParam());
    // A record that announces an absurd longest sequence costs no memory up front.
    control.setDatabase(entry, 0, kDbLongestSequence, INT32_MAX);
    if (GetParam()) {
        ASSERT_TRUE(db->registerMapped(monitor, FakeMonitor::Owner::PidZero));
    }
    openOn(walk());
    const uint32_t reads = kLookUp | ITER_SEQUENCE | ITER_TAXIDS | ITER_LENGTH;
    EXPECT_EQ(iterator.readEntry(0, 0, nullptr, reads), ReadOutcome::Read);
    EXPECT_EQ(iterator.entry().taxIds, std::vector<int32_t>{9606});
    ASSERT_NE(iterator.entry().sequence, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(iterator.entry().sequence)), "MKVL");
    // Such a record is no valid set's: lost data, with nothing of it shown.
    EXPECT_EQ(iterator.readEntry(1, 0, nullptr, reads), ReadOutcome::Lost);
    EXPECT_EQ(iterator.entry().sequence, nullptr);
    EXPECT_TRUE(iterator.entry().taxIds.empty());
    EXPECT_EQ(iterator.entry().length, 0);
}

// The last entry's length made 256 Mi residues and the sequence file made
// long enough by a hole: zeros where its residues should be are lost data,
// and the record, no valid set's, costs no copy of its 256 MiB.
TEST_P(IteratorModes, ASequenceOfZerosIsLostDataAndIsNotCopied) {
    proteins();
    ASSERT_TRUE(db->write());
    constexpr uint32_t kLength = 256u << 20;
    uint64_t sequenceOffset = 0;
    sequenceOffset =
        editIndexRecord(db->path(DB_FILE_INDEX), 2, [&](IndexRecord& last) { last.length = kLength; }).sequenceOffset;
    std::filesystem::resize_file(db->path(DB_FILE_SEQUENCE), sequenceOffset + kLength + 1);
    openWritten(GetParam(), kLookUp | ITER_SEQUENCE | ITER_LENGTH);
    const int64_t growthKb = peakGrowthKb([&] { (void)iterator.readEntry(2, 0, nullptr, opened); });
    EXPECT_GE(growthKb, 0);
    EXPECT_LT(growthKb, 64 * 1024);
    EXPECT_EQ(iterator.readEntry(2, 0, nullptr, opened), ReadOutcome::Lost);
}

// The server's search threads: a follower reads the index another one keeps;
// a last index ends the walk early; a second iterator can use the first
// one's mappings. A counter that threads share is advanced by the search
// walk, which the programs do not have: without it such a walk cannot
// advance.
TEST_P(IteratorModes, FollowedIndexLastIndexAndNoSharedCounterWithoutSearch) {
    std::string fasta;
    for (int i = 0; i < 6; ++i) fasta += ">E" + std::to_string(i) + "\nMK\n";
    db = std::make_unique<DatabaseWriter>("Six", install.file("sequence/Six"));
    db->setFasta(fasta);
    openDb(GetParam());
    int32_t own = -1;
    CSequenceIterator toFour;
    SequenceIteratorOptions sharing = walk();
    sharing.shareWith = &iterator;
    sharing.counter = &own;
    sharing.lastIndex = 4;
    toFour.open(&control.half(entry, 0), sharing);
    std::vector<int32_t> taken = {toFour.currentIndex()};
    while (toFour.next(true)) taken.push_back(toFour.currentIndex());
    EXPECT_EQ(taken, (std::vector<int32_t>{0, 1, 2, 3, 4}));

    int lock = 0;
    int32_t shared = -1;
    CSequenceIterator unsearched;
    SequenceIteratorOptions atomic = walk(ITER_ACCESSIONS);
    atomic.shareWith = &iterator;
    atomic.lockHandle = &lock;
    atomic.counter = &shared;
    unsearched.open(&control.half(entry, 0), atomic);
    EXPECT_TRUE(unsearched.isAtEnd());
    EXPECT_EQ(shared, -1);

    int32_t followed = 3;
    CSequenceIterator follower;
    SequenceIteratorOptions following = walk();
    following.shareWith = &iterator;
    following.counter = nullptr;
    following.followsIndex = true;
    following.followedIndex = &followed;
    follower.open(&control.half(entry, 0), following);
    EXPECT_EQ(follower.currentIndex(), 3);
    ASSERT_EQ(follower.readEntry(-1, 0, nullptr, ITER_ACCESSIONS), ReadOutcome::Read);
    std::vector<std::string> accessions;
    getEntryAccessions(&follower, accessions);
    EXPECT_EQ(accessions, std::vector<std::string>{"E3"});
    toFour.close();
    unsearched.close();
    follower.close();
}

// A walk opens the files it reads and no other: the taxonomy index and the
// statistics file are the server's searches' to read.
TEST_P(IteratorModes, OpensNoFileTheWalkDoesNotRead) {
    proteins();
    ASSERT_TRUE(db->write()) << db->error();
    tarvex_test::writeFile(db->path(DB_FILE_TAXINDEX), "index");
    entry = control.addEntry(db->name());
    db->fillControlEntry(control, entry, GetParam());
    if (GetParam()) {
        ASSERT_TRUE(db->registerMapped(monitor, FakeMonitor::Owner::PidZero));
    }
    RecordedPaths recorded;
    openOn(walk(kEverything));
    ASSERT_EQ(iterator.findAccession("P2"), AccessionSearch::Found);
    ASSERT_EQ(iterator.readEntry(-1, 0, nullptr, kEverything), ReadOutcome::Read);
    iterator.close();
    auto endsWith = [](const std::string& path, const std::string& end) {
        return path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
    };
    bool indexSeen = false;
    for (const std::string& path : RecordedPaths::paths) {
        EXPECT_FALSE(endsWith(path, ".x00") || endsWith(path, ".stats")) << path;
        indexSeen = indexSeen || endsWith(path, ".i00");
    }
    EXPECT_TRUE(indexSeen);
}

// A mapped scan that is told to stop has read the accession file only up
// to the record that stopped it, in the middle of what the scan had parsed
// ahead: a cut of the file past that point after open loses nothing.
TEST_F(IteratorBase, MappedMarkingThatStopsNeedsOnlyTheBytesUpToItsStop) {
    std::string fasta;
    for (int i = 0; i < 60; ++i) fasta += ">E" + std::to_string(i) + std::string(290, 'x') + "\nMK\n";
    db = std::make_unique<DatabaseWriter>("LongAcc", install.file("sequence/LongAcc"));
    db->setFasta(fasta).setAccessionIndex(false);
    openDb(true);
    ASSERT_EQ(iterator.readEntry(0, 0, nullptr, opened), ReadOutcome::Read);  // what open read is checked
    truncateFile(DB_FILE_ACCESSION, 5000);  // about 16 of 60 records, into the second page
    RecordingMarker two(2);
    EXPECT_EQ(iterator.markFoundAccessions(two), ReadOutcome::Read);
    ASSERT_EQ(two.calls.size(), 2u);
    EXPECT_EQ(two.calls[1].first, "E1" + std::string(290, 'x'));
    EXPECT_EQ(two.calls[1].second, 1);
}

TEST_F(IteratorBase, MappedModeWithoutTheMonitorsMappingsReports512) {
    proteins();
    ASSERT_TRUE(db->write());
    entry = control.addEntry(db->name());
    db->fillControlEntry(control, entry, true);
    openOn(walk());
    EXPECT_EQ(iterator.currentIndex(), -1);
    EXPECT_FALSE(iterator.next(true));
    EXPECT_EQ(iterator.findAccession("P1"), AccessionSearch::Lost);
    EXPECT_NE(errorLog().find("Cannot iterate database TestDB"), std::string::npos);
}

TEST_F(IteratorBase, MissingTaxonomyIndexAndStatisticsAreNotReported) {
    proteins();
    ASSERT_TRUE(db->write());
    std::filesystem::remove(db->path(DB_FILE_STATS));
    for (bool mapped : {false, true}) {
        control = ControlFileWriter();
        monitor.stop();
        entry = control.addEntry(db->name());
        db->fillControlEntry(control, entry, mapped);
        if (mapped) {
            ASSERT_TRUE(db->registerMapped(monitor, FakeMonitor::Owner::PidZero));
        }
        openOn(walk());
        EXPECT_EQ(iterator.findAccession("P2"), AccessionSearch::Found);
        iterator.close();
    }
    EXPECT_EQ(errorLog(), "");
}

// A file of the set that cannot be opened in file mode is reported, and the
// set is lost data, as a file that cannot be mapped is in mapped mode: an
// entry read without it would show no sequence (a pI of 0.01), no
// accessions or the default taxonomy ID as the answer. (A program whose
// report of the file is fatal stops at the report.)
TEST_F(IteratorBase, MissingFileOfTheSetIsReportedInFileModeAndIsLostData) {
    const int kinds[] = {DB_FILE_INDEX, DB_FILE_SEQUENCE, DB_FILE_ACCESSION, DB_FILE_TAXIDS};
    for (const int kind : kinds) {
        for (const bool folder : {false, true}) {
            SCOPED_TRACE(std::to_string(kind) + (folder ? " a folder" : " missing"));
            control = ControlFileWriter();
            proteins().setAccessionIndex(false);
            ASSERT_TRUE(db->write());
            std::filesystem::remove(db->path(kind));
            if (folder) std::filesystem::create_directory(db->path(kind));
            std::filesystem::remove(install.file("logs/errorlog.txt"));
            entry = control.addEntry(db->name());
            db->fillControlEntry(control, entry, false);
            openOn(walk(kLookUp | ITER_SEQUENCE | ITER_TAXIDS));
            EXPECT_EQ(iterator.findAccession("P2"), AccessionSearch::Lost);
            EXPECT_NE(errorLog().find("Can't open " + db->path(kind)), std::string::npos);
            EXPECT_NE(errorLog().find("Cannot iterate database TestDB"), std::string::npos);
            iterator.close();
            std::filesystem::remove(db->path(kind));
        }
    }
}

TEST_F(IteratorBase, SmallIndexViewClampedAtFileEndIsValid) {
    // Fewer than ten entries: the 480-byte view of the index is clamped.
    db = std::make_unique<DatabaseWriter>("One", install.file("sequence/One"));
    db->setFasta(">ONLY\nMK\n");
    openDb(true);
    EXPECT_EQ(iterator.currentIndex(), 0);
    EXPECT_EQ(iterator.findAccession("ONLY"), AccessionSearch::Found);
    EXPECT_EQ(errorLog(), "");
}

TEST_F(IteratorBase, SelectionVectorSkipsUnselectedEntries) {
    proteins();
    sequenceSelection().assign({true, false, true});
    openDb(false);
    std::vector<std::pair<int32_t, bool>> seen = {{iterator.currentIndex(), iterator.isSelected()}};
    while (iterator.next(true)) seen.emplace_back(iterator.currentIndex(), iterator.isSelected());
    sequenceSelection().clear();
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, bool>>{{0, true}, {1, false}, {2, true}}));
}

}  // namespace
