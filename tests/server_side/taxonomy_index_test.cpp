/*
 * Tests the taxonomy choices, the lineage test and CTaxonomyIndexFile. Choices are titled sets of
 * included and excluded taxonomy IDs read from config/taxonomy. The lineage test decides whether
 * an ID falls in a choice. CTaxonomyIndexFile turns a database's per-sequence ID lists (.t00) into
 * one bit per sequence for each choice and keeps the bits in a .x00 index for later requests. The
 * fixture loads a small node tree and one taxonomy section, and database() writes five sequences
 * whose lists the bit vectors are checked against. Later tests damage the lists, fail reads and
 * writes, plant a FIFO, a link or another task's unfinished build, or kill a build part-way, then
 * check that no wrong index is kept.
 */
#include "server_side/taxonomy_index.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error_reporter.h"
#include "config/bv_configfile.h"
#include "config/bv_sectionlines.h"
#include "database/seq_iter.h"
#include "database/taxonomy_rules.h"
#include "pal/last_error.h"
#include "server_side/server_search_walk.h"
#include "support/control_file_writer.h"
#include "support/database_writer.h"
#include "support/failing_read.h"
#include "support/fake_clock.h"
#include "support/full_disk.h"
#include "support/fixture_install.h"
#include "support/taxonomy_fixture.h"

using namespace brenvik;
using tarvex_test::ControlFileWriter;
using tarvex_test::DatabaseWriter;
using tarvex_test::FixtureInstall;
using tarvex_test::WorkingFolder;

namespace {

// 1 root; 2 a class with order 3 (species 4) and species 5; 6 elsewhere;
// 7 and 8 point at each other.
std::string nodeLine(int id, int parent) {
    // Builds one nodes.dmp row: the ID, its parent, the rank "no rank", then fixed values, each
    // field ended by tab, pipe, tab.
    return std::to_string(id) + "\t|\t" + std::to_string(parent) +
           "\t|\tno rank\t|\t\t|\t0\t|\t0\t|\t1\t|\t0\t|\t0\t|\t0\t|\t0\t|\t0\t|\t\t|\n";
}

// Each test gets a fresh "taxindex" install holding the node tree above and a configuration with
// every top-level section plus an enabled Taxonomy_1. It also gets that section and the nodes
// loaded from it; SetUp fails the test if the nodes do not load.
class TaxonomyIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Errors go to the log only: a fatal report must not end the test process, show a page or
        // send mail.
        errorReporter.exitOnFatal = false;
        errorReporter.toPage = false;
        errorReporter.toMail = false;
        // 7 and 8 are each other's parent, so a lineage walk from either meets a cycle.
        install.write("taxonomy/nodes.dmp", nodeLine(1, 1) + nodeLine(2, 1) + nodeLine(3, 2) + nodeLine(4, 3) +
                                                nodeLine(5, 2) + nodeLine(6, 1) + nodeLine(7, 8) + nodeLine(8, 7));
        lines = std::make_unique<bv_textlines>(
            "Databases\nend\nPARSE\nend\nWWW\nend\nCluster\nend\nUniGene\nend\nOptions\nend\nCron\nend\n"
            "Taxonomy_1\nEnabled 1\nNodesFiles NCBI:nodes.dmp\nend\n");
        config.parseSections(*lines);
        section = config.taxonomySection(1);
        ASSERT_NE(section, nullptr);
        // The node files come from this list, {"nodes.dmp"}; -1, false and true are passed as they
        // are.
        const TaxonomyNodesSection s{{"nodes.dmp"}, false};
        std::string errorText;
        nodes = loadTaxonomyNodes(-1, &s, errorText, true);
        ASSERT_TRUE(nodes->isOk()) << errorText;
    }
    // Sets the reporter switches to true whatever they were before, and clears sequenceSelection()
    // so no selection carries into the next test.
    void TearDown() override {
        sequenceSelection().clear();
        errorReporter.exitOnFatal = true;
        errorReporter.toPage = true;
        errorReporter.toMail = true;
    }

    // Fills the ID arrays in the given order; order matters, since sameIds treats {1,2} and {2,1}
    // as different.
    static TaxonomyChoice choice(std::vector<int32_t> include, std::vector<int32_t> exclude) {
        TaxonomyChoice c{};
        for (int32_t id : include) c.includeIds[c.includeCount++] = id;
        for (int32_t id : exclude) c.excludeIds[c.excludeCount++] = id;
        return c;
    }

    // Five sequences: species 4, species 5, only ID 1, no IDs, 6 and 5.
    DatabaseWriter& database() {
        // Each call writes the database afresh and replaces db, so a later loop pass starts from
        // undamaged files.
        db = std::make_unique<DatabaseWriter>("TaxDB", install.file("sequence/TaxDB"));
        db->setFasta(">S1\nMK\n>S2\nMK\n>S3\nMK\n>S4\nMK\n>S5\nMK\n").setTaxonomySection(1);
        // With a 4-byte count before 4-byte IDs, these lists take 8, 8, 8, 4 and 12 bytes: a
        // 40-byte .t00.
        db->setTaxIds(0, {4}).setTaxIds(1, {5}).setTaxIds(2, {1}).setTaxIds(3, {}).setTaxIds(4, {6, 5});
        EXPECT_TRUE(db->write());
        return *db;
    }

    FixtureInstall install{"taxindex"};
    WorkingFolder cwd{install.cgiDir()};
    std::unique_ptr<bv_textlines> lines;
    bv_configfile config;
    const bv_taxonomyoptions* section = nullptr;
    std::unique_ptr<CTaxonomyNodeSet> nodes;
    std::unique_ptr<DatabaseWriter> db;
};

TEST_F(TaxonomyIndexTest, ChoiceFileIsReadWithinItsRecords) {
    std::string ids;
    for (int i = 1; i <= 25; ++i) ids += std::to_string(100 + i) + ",";
    // The first Include comes before any TITLE and is dropped. Title keys are read in any case,
    // and the spaces and ">-" are gone from "Mammals". Of "0 40674, 0\tabc" only 40674 is kept,
    // and the blank line is ignored. A 300-character title is cut to 127, and of 25 IDs only 20
    // are kept, ending at 120. The last TITLE, never closed by "*", makes no record.
    install.write("config/taxonomy",
                  "# comment\n"
                  "Include: 9\n"  // before any TITLE: no record to go to
                  "title:  >-Mammals\n"
                  "Include: 0 40674, 0\tabc\n"
                  "EXCLUDE: 9443\n"
                  "*\n"
                  "   \n"
                  "TITLE:" + std::string(300, 'L') + "\n"
                  "Include: " + ids + "\n"
                  "*\n"
                  "TITLE: never closed\n"
                  "Include: 5\n");
    TaxonomyChoiceTable table;
    readTaxonomyChoices(table, true);
    ASSERT_EQ(table.count, 2);
    EXPECT_STREQ(table.choices[0]->title, "Mammals");
    ASSERT_EQ(table.choices[0]->includeCount, 1);
    EXPECT_EQ(table.choices[0]->includeIds[0], 40674);
    ASSERT_EQ(table.choices[0]->excludeCount, 1);
    EXPECT_EQ(table.choices[0]->excludeIds[0], 9443);
    EXPECT_EQ(std::string(table.choices[1]->title), std::string(127, 'L'));
    EXPECT_EQ(table.choices[1]->includeCount, 20);
    EXPECT_EQ(table.choices[1]->includeIds[19], 120);
    // Freeing empties the table so it can be read again.
    freeTaxonomyChoices(table);
    EXPECT_EQ(table.count, 0);

    std::string many;
    // 300 one-ID records; the table stops at 256.
    for (int i = 0; i < 300; ++i) many += "TITLE: c" + std::to_string(i) + "\nInclude: 1\n*\n";
    install.write("config/taxonomy", many);
    readTaxonomyChoices(table, false);
    EXPECT_EQ(table.count, 256);
    freeTaxonomyChoices(table);
}

TEST_F(TaxonomyIndexTest, ChoiceKeys) {
    // A key is "Inc:", then the included IDs, then "_" and the excluded IDs only when there are
    // any. Titles play no part, so choices with equal IDs share a key, while the same IDs in
    // another order are not the same.
    EXPECT_EQ(makeTaxonomyChoiceKey(choice({1, 2}, {3, 4})), "Inc:1 2_3  4 ");
    EXPECT_EQ(makeTaxonomyChoiceKey(choice({40674}, {})), "Inc:40674");
    TaxonomyChoice a = choice({1, 2}, {3}), b = choice({1, 2}, {3});
    std::strcpy(a.title, "one");
    std::strcpy(b.title, "two");
    EXPECT_TRUE(a.sameIds(b));
    EXPECT_EQ(makeTaxonomyChoiceKey(a), makeTaxonomyChoiceKey(b));
    EXPECT_FALSE(a.sameIds(choice({2, 1}, {3})));
}

TEST_F(TaxonomyIndexTest, SelectionFollowsTheLineage) {
    const TaxonomyChoice classWithoutOrder = choice({2}, {3});
    struct Case {
        int32_t id;
        bool selected;
    };
    // Against include 2 and exclude 3: 5 lies under 2, while 4 lies under the excluded 3. 6 hangs
    // from the root on another branch. 1 and 0 are selected though neither lies under 2. 999 and
    // -3 are not in the tree, and 7 only loops with 8 and never reaches 2.
    const Case cases[] = {{4, false}, {5, true}, {3, false}, {2, true}, {6, false},
                          {1, true},  {0, true}, {999, false}, {7, false}, {-3, false}};
    for (const Case& c : cases) EXPECT_EQ(isTaxIdSelected(c.id, &classWithoutOrder, nodes.get()), c.selected) << c.id;
    // Without a choice every ID is selected.
    EXPECT_TRUE(isTaxIdSelected(4, nullptr, nodes.get()));
    const TaxonomyChoice cycle = choice({8}, {});
    EXPECT_TRUE(isTaxIdSelected(7, &cycle, nodes.get()));  // the walk ends at the repeat
}

TEST_F(TaxonomyIndexTest, BitVectorsFromTheTaxonomyIdFile) {
    database();
    // 5 is the sequence count the lists are read against; 0 and -1 are passed as they are.
    CTaxonomyIndexFile index(db->path(DB_FILE_TAXIDS), 5, 0, -1, section);
    const TaxonomyChoice a = choice({2}, {3}), everything = choice({1}, {});
    const TaxonomyChoice* both[2] = {&a, &everything};
    std::vector<std::vector<bool>> bits;
    ASSERT_TRUE(index.getBoolVectorsFromT00File(2, both, bits));
    // Sequence by sequence: 4 is under the excluded 3, and 5 is in. ID 1 is in every choice. No
    // IDs means out, and {6,5} is in because 5 is, though 6 is not.
    EXPECT_EQ(bits[0], (std::vector<bool>{false, true, true, false, true}));
    EXPECT_EQ(bits[1], (std::vector<bool>{true, true, true, false, true}));

    // Thirty-three choices in one call are refused.
    std::vector<const TaxonomyChoice*> tooMany(33, &a);
    EXPECT_FALSE(index.getBoolVectorsFromT00File(33, tooMany.data(), bits));
    // Five sequences of two residues each.
    EXPECT_EQ(index.getNumResidues(), 10u);  // from the statistics file
}

// Lists that do not fit the file end the readable part: the sequences from
// there on are in no choice.
TEST_F(TaxonomyIndexTest, DamagedTaxonomyIdFileGivesNoBitsPastTheDamage) {
    const TaxonomyChoice everything = choice({1}, {});
    const TaxonomyChoice* one[1] = {&everything};
    struct Case {
        const char* what;
        int64_t offset;  // where 0x7fffffff is written, or -1
        int64_t size;    // new file size, or -1
        std::vector<bool> bits;
    };
    // The third list's count sits at offset 16. Writing 0x7fffffff there, or 0xff into its top
    // byte so the count turns negative, leaves only the first two lists readable. Cutting the file
    // at 30 splits the fifth list (bytes 28 to 39), so the last sequence loses its bit, while the
    // fourth, with no IDs, is false anyway. An empty file gives an empty vector.
    const Case cases[] = {
        {"huge count of the third list", 16, -1, {true, true, false, false, false}},
        {"negative count of the third list", 16 + 3, -1, {true, true, false, false, false}},
        {"last list cut", -1, 30, {true, true, true, false, false}},
        {"empty file", -1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        database();
        const std::string t00 = db->path(DB_FILE_TAXIDS);
        if (c.offset >= 0) {
            std::fstream f(t00, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(c.offset);
            // All four bytes of the count at 16 for the huge count; only its highest byte, at 19,
            // for the negative one.
            f.write(c.offset == 16 ? "\xff\xff\xff\x7f" : "\xff", c.offset == 16 ? 4 : 1);
        }
        if (c.size >= 0) std::filesystem::resize_file(t00, static_cast<uintmax_t>(c.size));
        CTaxonomyIndexFile index(t00, 5, 0, -1, section);
        std::vector<std::vector<bool>> bits;
        // A damaged file still counts as read: the call succeeds and the bits stop at the damage.
        ASSERT_TRUE(index.getBoolVectorsFromT00File(1, one, bits));
        EXPECT_EQ(bits[0], c.bits);
    }
    // A control-file count far beyond the lists: no bits for sequences the
    // file cannot describe.
    database();
    // With INT32_MAX as the count, the vector is sized from the file instead: 40 bytes hold at
    // most 10 lists of a single 4-byte zero count.
    CTaxonomyIndexFile inflated(db->path(DB_FILE_TAXIDS), INT32_MAX, 0, -1, section);
    std::vector<std::vector<bool>> few;
    ASSERT_TRUE(inflated.getBoolVectorsFromT00File(1, one, few));
    EXPECT_EQ(few[0].size(), 10u);  // 40 bytes of lists
    EXPECT_EQ(std::vector<bool>(few[0].begin(), few[0].begin() + 5), (std::vector<bool>{true, true, true, false, true}));

    CTaxonomyIndexFile missing(install.file("sequence/none.t00"), 5, 0, -1, section);
    std::vector<std::vector<bool>> bits;
    NARROW_CHAR_PAL::setLastError(EPERM);  // left by an earlier call
    EXPECT_FALSE(missing.getBoolVectorsFromT00File(1, one, bits));
    // The reason is the open's own, not whatever an earlier call left.
    const std::string log = install.read("logs/errorlog.txt");
    EXPECT_NE(log.find("none.t00"), std::string::npos);
    EXPECT_NE(log.find("No such file or directory"), std::string::npos) << log;
}

// A node set that cannot be used (a section without nodes files) is
// reported with its error text; the vectors select only the sequences whose
// one ID is the root.
TEST_F(TaxonomyIndexTest, UnusableNodeSetIsReported) {
    database();
    bv_textlines bareLines("Databases\nend\nPARSE\nend\nWWW\nend\nCluster\nend\nUniGene\nend\nOptions\nend\n"
                           "Cron\nend\nTaxonomy_1\nEnabled 1\nend\n");
    bv_configfile bare;
    bare.parseSections(bareLines);
    // This Taxonomy_1 has no NodesFiles, so the node set is empty; the index logs X01869 with the
    // node file's error text and still answers.
    CTaxonomyIndexFile index(db->path(DB_FILE_TAXIDS), 5, 0, -1, bare.taxonomySection(1));
    const TaxonomyChoice everything = choice({1}, {});
    const TaxonomyChoice* one[1] = {&everything};
    std::vector<std::vector<bool>> bits;
    ASSERT_TRUE(index.getBoolVectorsFromT00File(1, one, bits));
    // Only the third sequence carries ID 1 alone; without nodes the fifth sequence's 6 and 5 match
    // nothing.
    EXPECT_EQ(bits[0], (std::vector<bool>{false, false, true, false, false}));
    const std::string log = install.read("logs/errorlog.txt");
    const std::size_t at = log.find("X01869:taxonomy]");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("   - Taxonomy node file error: Empty taxonomy tree nodes. No taxonomy files are used.No index "
                       "files are used.",
                       at),
              std::string::npos)
        << log;
}

TEST_F(TaxonomyIndexTest, IndexFileIsBuiltOnceAndAnswersLater) {
    database();
    // Two records with equal IDs under different titles, stored in the index under one key.
    install.write("config/taxonomy", "TITLE: class\nInclude: 2\nExclude: 3\n*\nTITLE: same ids\nInclude: 2\nExclude: 3\n*\n");
    const TaxonomyChoice a = choice({2}, {3});
    std::vector<bool> bits;
    {
        CTaxonomyIndexFile index(db->path(DB_FILE_TAXIDS), 5, 0, -1, section);
        int progress = 0;
        // Builds the .x00 and returns a's bits from the same pass; progress ends at 100.
        ASSERT_TRUE(index.createIndexFile(&progress, &a, &bits));
        EXPECT_EQ(progress, 100);
        EXPECT_EQ(bits, (std::vector<bool>{false, true, true, false, true}));
    }
    ASSERT_TRUE(std::filesystem::exists(db->path(DB_FILE_TAXINDEX)));
    // The index opens as a cache file of version "1.0" tied to the .t00 path, and it stores the
    // sequence count as num_sequences.
    bv_cachefile cache(db->path(DB_FILE_TAXINDEX).c_str(), "1.0", db->path(DB_FILE_TAXIDS).c_str());
    ASSERT_TRUE(cache.open(false));
    EXPECT_EQ(cache.getAllValues(makeTaxonomyChoiceKey(a)).size(), 2u);  // one key for both titles
    bool found = false;
    EXPECT_EQ(cache.getInt("num_sequences", found), 5u);
    cache.close();

    CTaxonomyIndexFile again(db->path(DB_FILE_TAXIDS), 5, 0, -1, section);
    // A second object answers a from the stored index.
    ASSERT_TRUE(again.getBoolVectors(a, bits));
    EXPECT_EQ(bits, (std::vector<bool>{false, true, true, false, true}));
    // A choice added later is computed from the lists, not stored.
    ASSERT_TRUE(again.getBoolVectors(choice({6}, {}), bits));
    EXPECT_EQ(bits, (std::vector<bool>{false, false, true, false, true}));  // only ID 1: in every choice
}

// The index file another task created and holds while the look-up takes
// its build lock: the look-up waits for that build, and builds the index
// itself when the other left it unfinished, instead of a build that writes
// nothing.
TEST_F(TaxonomyIndexTest, AnIndexTakenByAnotherTaskIsWaitedForThenBuilt) {
    database();
    install.write("config/taxonomy", "TITLE: class\nInclude: 2\nExclude: 3\n*\n");
    const TaxonomyChoice a = choice({2}, {3});
    std::vector<bool> bits;
    {
        // Plays the other task, holding the .x00 as an unfinished build until letGo; the false is
        // passed as it is.
        tarvex_test::UnfinishedBuild other(".x00", false);
        tarvex_test::FakeClock clock;
        // The fake clock's pauses cost no real time; after 500 ms of them the other task lets go
        // without finishing, and the look-up must then build.
        clock.onPause = [&](int64_t elapsedMs) {
            if (elapsedMs >= 500) other.letGo();
        };
        CTaxonomyIndexFile index(db->path(DB_FILE_TAXIDS), 5, 0, -1, section);
        ASSERT_TRUE(index.getBoolVectors(a, bits));
        // met() confirms the look-up really ran into the other task's hold.
        EXPECT_TRUE(other.met());
    }
    EXPECT_EQ(bits, (std::vector<bool>{false, true, true, false, true}));
    bv_cachefile cache(db->path(DB_FILE_TAXINDEX).c_str(), "1.0", db->path(DB_FILE_TAXIDS).c_str());
    ASSERT_TRUE(cache.open(false)) << cache.getLastErrorString();
    // Only one title in this configuration, so one value under a's key.
    EXPECT_EQ(cache.getAllValues(makeTaxonomyChoiceKey(a)).size(), 1u);
}

TEST_F(TaxonomyIndexTest, IteratorWithAChoiceVisitsOnlySelectedSequences) {
    database();
    ControlFileWriter control;
    const int e = control.addEntry("TaxDB");
    db->fillControlEntry(control, e, false);
    TAXONOMY_RULES rules;
    rules.loadFromSection(section);
    const TaxonomyChoice a = choice({2}, {3});
    CSequenceIterator it;
    ServerSearchWalk search;
    int32_t counter = -1;
    SequenceIteratorOptions options;
    // ITER_TAXIDS reads each sequence's ID list, and the choice then marks each sequence selected
    // or not.
    options.flags = ITER_ACCESSIONS | ITER_PLAIN_COUNTER | ITER_TAXIDS;
    options.search = &search;
    options.rules = &rules;
    options.choice = &a;
    options.shareWith = &it;  // builds the selection
    options.counter = &counter;
    it.open(&control.half(e, 0), options);
    std::vector<bool> seen = {it.isSelected()};
    while (it.next(true)) seen.push_back(it.isSelected());
    EXPECT_EQ(seen, (std::vector<bool>{false, true, true, false, true}));
    // totalLength counts all five 2-residue sequences, not only the three selected.
    EXPECT_EQ(it.totalLength(), 10);
    it.close();

    // Without the search walk (the look-up programs) the choice is left out.
    CSequenceIterator plain;
    SequenceIteratorOptions without = options;
    without.search = nullptr;
    without.shareWith = &plain;
    // Reset so the second walk starts from the same counter value as the first.
    counter = -1;
    plain.open(&control.half(e, 0), without);
    seen = {plain.isSelected()};
    while (plain.next(true)) seen.push_back(plain.isSelected());
    EXPECT_EQ(seen, std::vector<bool>(5, true));
    plain.close();
}

}  // namespace

namespace {

TEST_F(TaxonomyIndexTest, ALostWriteOfTheIndexIsReportedAndLeavesNoIndex) {
    database();
    install.write("config/taxonomy", "TITLE: class\nInclude: 2\nExclude: 3\n*\n");
    const TaxonomyChoice a = choice({2}, {3});
    std::vector<bool> bits;
    bool built = true;
    {
        CTaxonomyIndexFile index(db->path(DB_FILE_TAXIDS), 5, 0, -1, section);
        // Held in an optional so the full disk ends inside the block while the index object still
        // lives; its destructor then runs with writes working.
        std::optional<tarvex_test::FullDiskFor> full(std::in_place, db->path(DB_FILE_TAXINDEX));
        int progress = 0;
        built = index.createIndexFile(&progress, &a, &bits);
        full.reset();
    }
    // A lost write must not pass as a built index, and what is left must not open as a cache.
    EXPECT_FALSE(built) << "a lost write reported as a built index";
    const std::string log = install.read("logs/errorlog.txt");
    EXPECT_NE(log.find("X01850:taxonomy]"), std::string::npos) << log;
    bv_cachefile cache(db->path(DB_FILE_TAXINDEX).c_str(), "1.0", db->path(DB_FILE_TAXIDS).c_str());
    EXPECT_FALSE(cache.open(false));
}

// A .t00 whose reading fails part-way (an I/O error) gives no bits: the
// sequences after the fault are not left out of the choice, neither in the
// answer nor in an index kept for later requests.
TEST_F(TaxonomyIndexTest, ATaxonomyIdFileWhoseReadingFailsGivesNoBitsAndNoIndex) {
    database();
    install.write("config/taxonomy", "TITLE: everything\nInclude: 1\n*\n");
    const TaxonomyChoice everything = choice({1}, {});
    const TaxonomyChoice* one[1] = {&everything};
    const std::string t00 = db->path(DB_FILE_TAXIDS);
    // The first list as stored: count 1, then ID 4, each four bytes, little-endian.
    const std::string firstList("\x01\x00\x00\x00\x04\x00\x00\x00", 8);  // species 4
    {
        tarvex_test::ReadFailingPartWay failing(t00, firstList);
        CTaxonomyIndexFile index(t00, 5, 0, -1, section);
        std::vector<std::vector<bool>> vectors;
        EXPECT_FALSE(index.getBoolVectorsFromT00File(1, one, vectors));
        ASSERT_TRUE(failing.met());
    }
    std::vector<bool> bits;
    {
        tarvex_test::ReadFailingPartWay failing(t00, firstList);
        CTaxonomyIndexFile index(t00, 5, 0, -1, section);
        // getBoolVectors still returns every bit right while the read error is met.
        ASSERT_TRUE(index.getBoolVectors(everything, bits));
        ASSERT_TRUE(failing.met());
    }
    EXPECT_EQ(bits, (std::vector<bool>{true, true, true, false, true}));
    {
        bv_cachefile cache(db->path(DB_FILE_TAXINDEX).c_str(), "1.0", t00.c_str());
        if (cache.open(false)) ADD_FAILURE() << "an index of the lists before the fault";
    }
    // The next request builds the index whole.
    CTaxonomyIndexFile again(t00, 5, 0, -1, section);
    ASSERT_TRUE(again.getBoolVectors(everything, bits));
    EXPECT_EQ(bits, (std::vector<bool>{true, true, true, false, true}));
    bv_cachefile cache(db->path(DB_FILE_TAXINDEX).c_str(), "1.0", t00.c_str());
    EXPECT_TRUE(cache.open(false));
}

}  // namespace

namespace {

// What another user planted in the index's place is neither waited on nor
// written through: the index is built as a file of its own, and a file a
// link leads to is left as it was.
TEST_F(TaxonomyIndexTest, AFifoOrALinkInTheIndexPlaceIsReplaced) {
    const TaxonomyChoice a = choice({2}, {3});
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link");
        database();
        install.write("config/taxonomy", "TITLE: class\nInclude: 2\nExclude: 3\n*\n");
        const std::string x00 = db->path(DB_FILE_TAXINDEX);
        const std::string target = install.file("elsewhere");
        install.write("elsewhere", "kept");
        // Any .x00 is removed first and replaced by a FIFO or by a link to a file holding "kept";
        // opening a FIFO for reading blocks while no writer has it open.
        std::filesystem::remove(x00);
        if (fifo)
            ASSERT_EQ(::mkfifo(x00.c_str(), 0600), 0);
        else
            std::filesystem::create_symlink(target, x00);
        std::vector<bool> bits;
        CTaxonomyIndexFile index(db->path(DB_FILE_TAXIDS), 5, 0, -1, section);
        ASSERT_TRUE(index.getBoolVectors(a, bits));
        EXPECT_EQ(bits, (std::vector<bool>{false, true, true, false, true}));
        // symlink_status does not follow a link, so this holds only if the .x00 itself is now a
        // plain file.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(x00)));
        EXPECT_EQ(install.read("elsewhere"), "kept");
    }
}

}  // namespace

namespace {

// A build of the index killed once it has created the file (as it starts to
// read the lists) leaves no index that a later request trusts: that
// request builds it whole.
SystemCalls callsBeforeKill;
// Set only in the forked child, so the parent's values and its open hook stay as they were.
std::string killAt;

// Replaces open: the moment the .t00 path is opened the process kills itself with SIGKILL, which
// cannot be caught; any other path goes to the saved open.
int killedAtTheLists(const char* path, int flags, mode_t mode) {
    if (killAt == path) ::kill(::getpid(), SIGKILL);
    return callsBeforeKill.open(path, flags, mode);
}

TEST_F(TaxonomyIndexTest, AnIndexBuildKilledPartWayIsBuiltAgain) {
    database();
    install.write("config/taxonomy", "TITLE: class\nInclude: 2\nExclude: 3\n*\n");
    const TaxonomyChoice a = choice({2}, {3});
    const std::string t00 = db->path(DB_FILE_TAXIDS);
    // Flushes stdio before the fork so buffered output is not written twice, once by each process.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        callsBeforeKill = systemCalls();
        killAt = t00;
        // Only the child's hook table changes; the parent keeps the real open.
        systemCalls().open = &killedAtTheLists;
        CTaxonomyIndexFile index(t00, 5, 0, -1, section);
        std::vector<bool> bits;
        index.getBoolVectors(a, bits);
        ::_exit(3);  // not killed: the test fails below
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must have died of SIGKILL; exit code 3 would mean the .t00 was never opened.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // The kill came after the .x00 was created, so a half-built index is on disk.
    ASSERT_TRUE(std::filesystem::exists(db->path(DB_FILE_TAXINDEX)));

    std::vector<bool> bits;
    CTaxonomyIndexFile index(t00, 5, 0, -1, section);
    // The look-up must not trust that file; it builds the index whole, and the cache then opens
    // with a's one record.
    ASSERT_TRUE(index.getBoolVectors(a, bits));
    EXPECT_EQ(bits, (std::vector<bool>{false, true, true, false, true}));
    bv_cachefile cache(db->path(DB_FILE_TAXINDEX).c_str(), "1.0", t00.c_str());
    ASSERT_TRUE(cache.open(false)) << cache.getLastErrorString();
    EXPECT_EQ(cache.getAllValues(makeTaxonomyChoiceKey(a)).size(), 1u);
}

}  // namespace
