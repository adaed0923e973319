/*
 * Exercises the database file helpers: deriving each file's name from a control record, the byte
 * layout of index and accession records, the test writer's sequence packing, and mapping a
 * database's file set. Mapping tests build a database with DatabaseWriter in a TempDir and
 * describe it with ControlFileWriter. They then call mapDatabaseFiles, optionally
 * lockNodeSequencesInMemory, and finally unmapDatabaseFiles, in that order. The two mapping tests
 * differ in flags: the first passes 0, the second passes MMAP_OWNER, which also writes the mapping
 * status into the record.
 */
#include "database/database_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "support/control_file_writer.h"
#include "support/database_writer.h"
#include "support/fake_monitor.h"
#include "support/temp_dir.h"

using namespace brenvik;
using tarvex_test::ControlFileWriter;
using tarvex_test::DatabaseWriter;
using tarvex_test::FakeMonitor;
using tarvex_test::TempDir;

namespace {

// Only the text after the last dot of the last component is replaced, and both '/' and '\\' end a
// component. So "a.b\\nr" gains ".i00" instead of losing "b\\nr", and a null text gives an empty
// string.
TEST(DatabaseFileNames, ReplaceExtensionOfTheLastComponentOnly) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"../sequence/SwissProt/current/SwissProt_2024.fasta", "../sequence/SwissProt/current/SwissProt_2024.i00"},
        {"../db/nr", "../db/nr.i00"},  // the dots of ".." are no extension
        {"nr", "nr.i00"},
        {"a.b/c.d.fasta", "a.b/c.d.i00"},
        {"a.b\\nr", "a.b\\nr.i00"},
        {"", ".i00"},
    };
    for (const Case& c : cases) EXPECT_EQ(replaceExtension(c.text, "i00"), c.expected) << c.text;
    EXPECT_EQ(replaceExtension(nullptr, "i00"), "");
}

TEST(DatabaseFileNames, KindsOfARecord) {
    ControlFileWriter control;
    const int e = control.addEntry("SwissProt");
    control.setPaths(e, "SwissProt_2024.fasta", "/x/SwissProt_2024.fasta", "", "../sequence/SwissProt/current");
    const ControlFileRecord* r = &control.half(e, 0);
    // Each name joins the record's directory with the file name's stem and the extension of its
    // kind.
    EXPECT_EQ(getDatabaseFileName(DB_FILE_INDEX, r), "../sequence/SwissProt/current/SwissProt_2024.i00");
    EXPECT_EQ(getDatabaseFileName(DB_FILE_STATS, r), "../sequence/SwissProt/current/SwissProt_2024.stats");
    EXPECT_EQ(getDatabaseFileName(DB_FILE_ACCINDEX, r), "../sequence/SwissProt/current/SwissProt_2024.b00");
    // No taxonomy section: no taxonomy-ID or taxonomy-index file.
    EXPECT_EQ(getDatabaseFileName(DB_FILE_TAXIDS, r), "");
    EXPECT_EQ(getDatabaseFileName(DB_FILE_TAXINDEX, r), "");
    // Setting the taxonomy section is what makes the taxonomy-ID name appear for the same record.
    control.setDatabase(e, 0, kDbTaxonomySection, 2);
    EXPECT_EQ(getDatabaseFileName(DB_FILE_TAXIDS, r), "../sequence/SwissProt/current/SwissProt_2024.t00");
    EXPECT_EQ(getDatabaseFileName(DB_FILE_INDEX, nullptr), "");
    // A kind outside the known ones gives an empty name, as a null record does.
    EXPECT_EQ(getDatabaseFileName(7, r), "");
}

TEST(DatabaseFileLayout, IndexRecordAndAccessionRecords) {
    IndexRecord r;
    r.titleOffset = 0x0102030405060708ULL;
    r.referenceOffset = 9;
    r.sequenceOffset = 1ULL << 40;
    r.accessionOffset = 77;
    r.taxIdOffset = 0xfffffff0u;
    r.length = 123456;
    unsigned char bytes[48];
    // The expected bytes show little-endian order: the titleOffset's low byte 0x08 comes first and
    // its high byte 0x01 is eighth.
    encodeIndexRecord(r, bytes);
    EXPECT_EQ(bytes[0], 0x08);
    EXPECT_EQ(bytes[7], 0x01);
    const IndexRecord back = decodeIndexRecord(bytes);
    EXPECT_EQ(back.titleOffset, r.titleOffset);
    EXPECT_EQ(back.sequenceOffset, r.sequenceOffset);
    EXPECT_EQ(back.taxIdOffset, r.taxIdOffset);
    EXPECT_EQ(back.length, r.length);

    // Each record is its text, a zero, a flag byte and a four-byte little-endian sequence index.
    // Here "AB" has flag 3 and index 5, and "C" has flag 0 and index 6. "D" has no zero, so
    // parsing it fails. sizeof block - 1 leaves out the literal's own terminator.
    const char block[] = "AB\0\x03\x05\0\0\0C\0\x00\x06\0\0\0D";  // last record cut
    AccessionRecordView v;
    uint64_t next = 0;
    ASSERT_TRUE(parseAccessionRecord(block, sizeof block - 1, 0, v, next));
    EXPECT_EQ(std::string(v.text, v.length), "AB");
    EXPECT_EQ(v.flag, 3);
    EXPECT_EQ(v.sequenceIndex, 5);
    ASSERT_TRUE(parseAccessionRecord(block, sizeof block - 1, next, v, next));
    EXPECT_EQ(std::string(v.text, v.length), "C");
    EXPECT_FALSE(parseAccessionRecord(block, sizeof block - 1, next, v, next));
}

// Every length of text against every room left after it, each record at
// the very end of a buffer of its exact size (the last record of a block),
// so that no scan for the terminating zero may read past the block. The
// text bytes include 0x01, 0x80 and 0xFF, which a word-wise zero test must
// not take for a zero.
TEST(DatabaseFileLayout, AccessionRecordEndsAreFoundAtEveryLengthAndBlockEnd) {
    const char kFill[] = "\x01\x80\xff" "A1\x7f";
    // A lead of 3 starts the record away from the buffer's start, so a word-wise scan begins
    // unaligned.
    for (uint64_t lead : {0u, 3u}) {
        for (uint64_t length = 0; length <= 70; ++length) {
            // after: the bytes that follow the text, the zero first; 0 = no zero.
            for (uint64_t after = 0; after <= 9; ++after) {
                const uint64_t size = lead + length + after;
                std::unique_ptr<char[]> block(new char[size]);
                std::memset(block.get(), 'L', lead);
                // The text repeats kFill's six bytes, none of them zero, so the first zero is the
                // tail's.
                for (uint64_t i = 0; i < length; ++i) block[lead + i] = kFill[i % (sizeof kFill - 1)];
                // Read as a record end, these bytes give a zero, flag 2 and index bytes 07 01 00
                // 00, which is 0x107. The bytes after them are left unread.
                const char tail[] = {'\0', '\x02', '\x07', '\x01', '\0', '\0', 'Z', '\0', 'Y'};
                std::memcpy(block.get() + lead + length, tail, after);
                AccessionRecordView v;
                uint64_t next = 0;
                const bool whole = after >= static_cast<uint64_t>(kAccessionRecordOverhead);
                ASSERT_EQ(parseAccessionRecord(block.get(), size, lead, v, next), whole)
                    << "length " << length << " after " << after << " lead " << lead;
                if (!whole) continue;
                EXPECT_EQ(v.text, block.get() + lead);
                EXPECT_EQ(v.length, length);
                EXPECT_EQ(v.flag, 2);
                EXPECT_EQ(v.sequenceIndex, 0x107);
                EXPECT_EQ(next, lead + length + kAccessionRecordOverhead);
            }
        }
    }
}

TEST(DatabaseFileLayout, NucleicAcidOfFiveBasesTakesThreeBytes) {
    // Bases pack two to a byte, the first in the low nibble, with T=1, C=2, A=3, G=4 and N=5. A
    // zero nibble ends the sequence, so "TC" needs a whole extra zero byte. Protein letters stay
    // as they are, followed by a zero.
    EXPECT_EQ(DatabaseWriter::encodeSequence("TCAGN", true), std::string("\x21\x43\x05", 3));
    EXPECT_EQ(DatabaseWriter::encodeSequence("TC", true), std::string("\x21\x00", 2));
    EXPECT_EQ(DatabaseWriter::encodeSequence("MK", false), std::string("MK\0", 3));
}

TEST(MapDatabaseFiles, NotMappedOnThisNodeMapsNothing) {
    TempDir dir("dbfiles");
    DatabaseWriter db("D", dir.file("D"));
    db.setFasta(">A\nMK\n");
    ASSERT_TRUE(db.write());
    FakeMonitor monitor;
    ASSERT_TRUE(db.registerMapped(monitor, FakeMonitor::Owner::PidZero));
    ControlFileWriter control;
    const int e = control.addEntry("D");
    db.fillControlEntry(control, e, true);
    control.setNode(e, 0, kNodeMemoryMapped, 0);
    DatabaseFileArray files;
    // A node flag of 0 makes mapping fail and leave every file closed.
    EXPECT_FALSE(mapDatabaseFiles(&control.half(e, 0), files, 0));
    for (const CMmapFile& f : files) EXPECT_FALSE(f.isOpen());

    control.setNode(e, 0, kNodeMemoryMapped, 1);
    // Only files the record names open; this database has no accession index or taxonomy section.
    EXPECT_TRUE(mapDatabaseFiles(&control.half(e, 0), files, 0));
    EXPECT_TRUE(files[DB_FILE_INDEX].isOpen());
    EXPECT_FALSE(files[DB_FILE_ACCINDEX].isOpen());
    EXPECT_FALSE(files[DB_FILE_TAXIDS].isOpen());  // no taxonomy section
    unmapDatabaseFiles(files);
    EXPECT_FALSE(files[DB_FILE_INDEX].isOpen());
    // A null record is accepted without mapping anything.
    EXPECT_TRUE(mapDatabaseFiles(nullptr, files, 0));
}

// The monitor's side: it maps the set, records the node's mapping status in
// the record and, when asked, pins the node's ranges in memory.
TEST(MapDatabaseFiles, OwnerRecordsTheMappingStatusAndPinsTheNodesRanges) {
    TempDir dir("dbowner");
    DatabaseWriter db("D", dir.file("D"));
    db.setFasta(">A\nMKV\n>B\nMKLL\n>C\nMA\n").setTaxonomySection(1);
    db.setTaxIds(0, {9606}).setTaxIds(1, {10090, 10116}).setTaxIds(2, {562});
    ASSERT_TRUE(db.write());
    ControlFileWriter control;
    const int e = control.addEntry("D");
    db.fillControlEntry(control, e, false);
    ControlFileRecord& record = control.half(e, 0);
    auto status = [&] { return databaseValue(record, kDbMappingStatus); };
    // FakeMonitor derives this marker from the index path. It must exist while the owner holds the
    // mapping and be gone after unmapping.
    const std::string marker = "/dev/shm" + FakeMonitor::markerOf(db.path(DB_FILE_INDEX));

    struct Case {
        uint8_t lockInMemory;
        uint32_t flags;
        int32_t status;  // 0 mapped, 2 mapped and pinned
    };
    // Flag 0x02 with lockInMemory 1 yields status 2, and plain ownership yields 0.
    const Case cases[] = {{0, MMAP_OWNER, 0}, {1, MMAP_OWNER | 0x02, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        record.lockInMemory = c.lockInMemory;
        // The status is reset to 7 before each case, so a value left by the previous case cannot
        // pass.
        control.setDatabase(e, 0, kDbMappingStatus, 7);
        DatabaseFileArray files;
        EXPECT_TRUE(mapDatabaseFiles(&record, files, c.flags));
        EXPECT_EQ(status(), c.status);
        EXPECT_TRUE(files[DB_FILE_TAXIDS].isOpen());
        EXPECT_FALSE(files[DB_FILE_ACCINDEX].isOpen());
        EXPECT_TRUE(std::filesystem::exists(marker));
        EXPECT_TRUE(lockNodeSequencesInMemory(&record, files));
        // A node range outside the index cannot be pinned.
        control.setDatabase(e, 0, kDbLastSequence, 3);
        EXPECT_FALSE(lockNodeSequencesInMemory(&record, files));
        // The sound value is restored before unmapping, so the next case starts from a valid
        // record.
        control.setDatabase(e, 0, kDbLastSequence, 2);
        unmapDatabaseFiles(files);
        EXPECT_FALSE(files[DB_FILE_INDEX].isOpen());
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
}

}  // namespace
