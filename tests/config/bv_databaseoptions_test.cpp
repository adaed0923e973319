/*
 * Tests the reader of a Databases section. Each entry line becomes a bv_databaseentry whose name,
 * path, type word and numbers fill fields by position, and accepted lines also go into a raw
 * name/value store. Read wraps one section read into fresh options and a fresh message list. shown
 * flattens entries, store and messages into one string so whole outcomes can be compared. Comments
 * attach to the next entry, and a "#" line with enough fields becomes an inactive entry. A name
 * already held, compared with ASCII letters folded, is dropped without a message: within one read,
 * across reads, and in copies.
 */
#include "config/bv_databaseoptions.h"

#include <gtest/gtest.h>

#include <string>

#include "common/bv_errs.h"
#include "config/bv_sectionlines.h"

namespace {

using namespace brenvik;

// Reads body as one section of a file named tarvex.dat. The members are built before the body
// runs, so the read lands in empty options and an empty message list.
struct Read {
    explicit Read(const std::string& body) {
        // The appended "end" line closes the section, as it would in a configuration file.
        bv_textlines lines(body + "end\n");
        dbs.readSection(lines, errs, "tarvex.dat");
    }
    bv_databaseoptions dbs;
    bv_errs errs;
};

TEST(DatabasesSection, ColumnsByType) {
    const std::string longName(170, 'N');
    // Fields go by position after name, path and type. In the SP line, 11 and 12 fill column4 and
    // column5 and the fifth number, 8, is threadCount. The eighth to tenth numbers, 21, 22 and 23,
    // are the three rules, and the eleventh, 3, is the taxonomy section. Type AA reads as 0, na as
    // 1 and SL as 2.
    Read r("SP /d/sp.fasta AA 11 12 1 1 8 1 1 21 22 23 3\n"
           "NT d/nt na 1 1 0 0 4 0 1 5 6 7 3\n"          // column 7 zero
           "TR tr AA 1 1 1 1 1 1 1 1 2 3\n"              // 13 fields: no taxonomy section
           "EXTRA x AA 1 1 1 1 1 1 1 1 2 3 9 10 11\n"    // more numbers than columns
           "SPEC sl SL 5 6 7 8 9 1 1 31 32 33 34\n"      // SL keeps defaults beyond 11, 12
           "ODD o xx 1 1 1 1 1 1 1 1 2 3 4\n"            // unknown type reads as AA
           + longName + " 1 1 1 1 1 1 1 1 1 1 1\n");
    // None of the seven lines raises a message, not even the cut name or the surplus numbers.
    EXPECT_EQ(r.errs.getNumberOfErrors(), 0) << r.errs.getLastErrorString();
    ASSERT_EQ(r.dbs.getNumberOfDatabases(), 7);
    const bv_databaseentry& sp = *r.dbs.getDatabase(0);
    EXPECT_TRUE(sp.isActive());
    EXPECT_EQ(sp.getName(), "SP");
    EXPECT_EQ(sp.path, "/d/sp.fasta");
    EXPECT_EQ(sp.getType(), 0);
    EXPECT_EQ(sp.column4, 11);
    EXPECT_EQ(sp.column5, 12);
    EXPECT_EQ(sp.threadCount, 8);
    EXPECT_TRUE(sp.accessionRefFlag);
    EXPECT_EQ(sp.accessionRule, 21);
    EXPECT_EQ(sp.descriptionRule, 22);
    EXPECT_EQ(sp.accessionRefRule, 23);
    EXPECT_EQ(sp.taxonomySectionNumber(), 3);

    // The type word is read without regard to case, and a zero in column 7 sets column7IsZero.
    // With a zero in column 6, column6Flag stays false. The taxonomy section reads as -1 even
    // though the line has an eleventh number, 3.
    const bv_databaseentry& nt = *r.dbs.getDatabase(1);
    EXPECT_EQ(nt.getType(), 1);
    EXPECT_TRUE(nt.column7IsZero);
    EXPECT_FALSE(nt.accessionRefFlag);
    EXPECT_EQ(nt.taxonomySectionNumber(), -1);
    EXPECT_FALSE(nt.column6Flag);

    // TR's line stops after ten numbers, so it has no taxonomy section. EXTRA's eleventh number,
    // 9, is taken and the three after it are ignored.
    EXPECT_EQ(r.dbs.getDatabase(2)->taxonomySectionNumber(), -1);
    EXPECT_EQ(r.dbs.getDatabase(3)->taxonomySectionNumber(), 9);

    // For an SL entry the first two numbers and the first two rules are read (5, then 31 and 32),
    // and column 6 holding 7 sets column6Flag. threadCount stays -1, and accessionRefRule and the
    // taxonomy section stay 0, although the line gives 9, 33 and 34.
    const bv_databaseentry& sl = *r.dbs.getDatabase(4);
    EXPECT_EQ(sl.getType(), 2);
    EXPECT_EQ(sl.column4, 5);
    EXPECT_EQ(sl.accessionRule, 31);
    EXPECT_EQ(sl.descriptionRule, 32);
    EXPECT_EQ(sl.accessionRefRule, 0);
    EXPECT_EQ(sl.taxonomySectionNumber(), 0);
    EXPECT_EQ(sl.threadCount, -1);
    EXPECT_TRUE(sl.column6Flag);

    // A type word the reader does not know gives type 0, the same as AA.
    EXPECT_EQ(r.dbs.getDatabase(5)->getType(), 0);
    // A name over 159 characters is cut; the rest shifts into the path.
    const bv_databaseentry& cut = *r.dbs.getDatabase(6);
    EXPECT_EQ(cut.getName(), std::string(159, 'N'));
    // Worked case: of the 170 characters, 159 form the name and the 11 left become the path. The
    // first "1" is then taken as the type word, and the ten numbers after it fill the columns.
    EXPECT_EQ(cut.path, std::string(11, 'N'));

    // The raw store keeps the name as the property name and the rest of the line, as written, as
    // its value.
    EXPECT_EQ(r.dbs.getPropertyName(0), "SP");
    EXPECT_EQ(r.dbs.getPropertyValue(0), "/d/sp.fasta AA 11 12 1 1 8 1 1 21 22 23 3");

    // Numbers beyond the int range are clamped; a type word of three letters
    // leaves its third letter where the first number should be.
    Read odd("BIG p AA 99999999999 -99999999999 1 1 1 1 1 1 2 3 4\n"
             "AAX p AAX 1 1 1 1 1 1 1 1 2 3 4\n");
    // The line with the three-letter type word is refused with message 1541 and adds no entry, so
    // only BIG is kept.
    ASSERT_EQ(odd.dbs.getNumberOfDatabases(), 1);
    // Out-of-range numbers clamp to the int limits: 99999999999 becomes 2147483647 and
    // -99999999999 becomes -2147483648.
    EXPECT_EQ(odd.dbs.getDatabase(0)->column4, 2147483647);
    EXPECT_EQ(odd.dbs.getDatabase(0)->column5, -2147483647 - 1);
    EXPECT_EQ(odd.dbs.getDatabase(0)->taxonomySectionNumber(), 4);
    EXPECT_EQ(odd.errs.getLastError(), 1541);
}

// Sorts out comment lines, blank lines, a commented-out entry, a duplicate and a short line, then
// checks lookup, copy and reset.
TEST(DatabasesSection, CommentsInactiveAndDuplicates) {
    Read r("## first comment\n"
           "#OLD p AA 1 1\n"                                  // too few fields, commented: a comment
           "\n"
           "#OFF p AA 1 1 1 1 1 1 1 1 2 3 4\n"
           "## before sp\n"
           "#\n"
           "SP p AA 1 1 1 1 1 1 1 1 2 3 4\n"
           "sp other AA 1 1 1 1 1 1 1 1 2 3 4\n"              // same name, other case: dropped
           "SHORT p AA 1 2 3\n"                                // too few fields: warning
           "## trailing   \n");
    // Two entries come out, the commented-out OFF and SP. The lower-case sp and the short line add
    // none.
    ASSERT_EQ(r.dbs.getNumberOfDatabases(), 2);
    const bv_databaseentry& off = *r.dbs.getDatabase(0);
    EXPECT_FALSE(off.isActive());
    EXPECT_EQ(off.getName(), "OFF");
    // A comment collects the "##" lines and the commented lines too short to be entries that come
    // before its entry, each ended by a newline. The blank line goes into no comment, and the lone
    // "#" line appears in neither comment.
    EXPECT_EQ(off.comment, "## first comment\n#OLD p AA 1 1\n");
    EXPECT_EQ(r.dbs.getDatabase(1)->comment, "## before sp\n");
    // Comment lines after the last entry become the trailing comment, with trailing blanks and the
    // newline cut.
    EXPECT_EQ(r.dbs.getTrailingComment(), "## trailing");
    // Only the two entries reach the raw store; comments, the dropped duplicate and the short line
    // do not.
    EXPECT_EQ(r.dbs.getNumberOfProperties(), 2);

    // The duplicate is dropped silently, so the one message is the 1541 for SHORT. It names the
    // database and leaves the message list valid.
    EXPECT_EQ(r.errs.getNumberOfErrors(), 1);
    EXPECT_EQ(r.errs.getLastError(), 1541);
    EXPECT_NE(r.errs.getLastErrorString().find("database SHORT doesn't"), std::string::npos);
    EXPECT_TRUE(r.errs.isValid());

    // Names match in exact case here, and the second argument decides whether inactive entries are
    // found. An empty or null name gives -1, and an index past the end gives nullptr.
    EXPECT_EQ(r.dbs.findDatabase("SP", false), 1);
    EXPECT_EQ(r.dbs.findDatabase("sp", false), -1);
    EXPECT_EQ(r.dbs.findDatabase("OFF", false), -1);
    EXPECT_EQ(r.dbs.findDatabase("OFF", true), 0);
    EXPECT_EQ(r.dbs.findDatabase("", true), -1);
    EXPECT_EQ(r.dbs.findDatabase(nullptr, true), -1);
    EXPECT_EQ(r.dbs.getDatabase(2), nullptr);

    // The copy holds its own entries, so clearing the original with setDefaults leaves it whole.
    // After the reset the section counts as not available.
    bv_databaseoptions copy = r.dbs;
    r.dbs.setDefaults();
    EXPECT_EQ(copy.getNumberOfDatabases(), 2);
    EXPECT_EQ(r.dbs.getNumberOfDatabases(), 0);
    EXPECT_FALSE(r.dbs.isSectionAvailable());
}

// What a read leaves: entries ("#" for inactive) with their comments, the raw
// store, and the messages in order.
std::string shown(const bv_databaseoptions& dbs, const bv_errs& errs) {
    std::string out;
    for (int i = 0; i < dbs.getNumberOfDatabases(); ++i) {
        const bv_databaseentry& e = *dbs.getDatabase(i);
        out += (e.isActive() ? "" : "#") + e.getName() + " [" + e.comment + "]\n";
    }
    for (int i = 0; i < dbs.getNumberOfProperties(); ++i)
        out += dbs.getPropertyName(i) + "=" + dbs.getPropertyValue(i) + "\n";
    for (int i = 1; i <= errs.getNumberOfErrors(); ++i)  // numbered from 1
        out += std::to_string(errs.getErrorNumber(i)) + " " + errs.getErrorString(i) + "\n";
    return out;
}

// Each case reads its body into fresh options and compares the shown result. Only ASCII letters
// fold, and the first holder of a name keeps it, active or not. The dropped line leaves no
// message, entry or stored property.
TEST(DatabasesSection, DuplicateNames) {
    // A type word and ten numbers give thirteen fields, enough for an entry without a taxonomy
    // section.
    const std::string cols = " AA 1 1 1 1 1 1 1 1 1 1";  // type and ten numbers
    const std::string n159(159, 'N'), l159(159, 'n');
    // Each short line raises this message, naming the database as written on that line.
    const std::string shortOfFields =
        "1541 Error in the configuration file tarvex.dat - database SP doesn't have enough parameters\n";
    struct Case {
        const char* what;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {"letter case ignored: the first line stays, the second's comment is lost",
         "## a\nSP one" + cols + "\n## b\nsp two" + cols + "\nX x" + cols + "\n",
         "SP [## a]\nX []\nSP=one" + cols + "\nX=x" + cols + "\n"},
        {"an inactive first line keeps out an active second one",
         "#SP one" + cols + "\nSp two" + cols + "\n",
         "#SP []\nSP=one" + cols + "\n"},
        {"an active first line keeps out an inactive second one",
         "SP one" + cols + "\n#sP two" + cols + "\n",
         "SP []\nSP=one" + cols + "\n"},
        {"only letters fold: [ { and @ ` differ, _ matches itself",
         "SP[ a" + cols + "\nsp{ b" + cols + "\nA@ c" + cols + "\na` d" + cols + "\nDB_1 e" + cols +
             "\ndb_1 f" + cols + "\n",
         "SP[ []\nsp{ []\nA@ []\na` []\nDB_1 []\nSP[=a" + cols + "\nsp{=b" + cols + "\nA@=c" + cols + "\na`=d" +
             cols + "\nDB_1=e" + cols + "\n"},
        {"bytes beyond ASCII never fold",
         "\xC4X a" + cols + "\n\xE4X b" + cols + "\n\xC3\x84 c" + cols + "\n\xC3\xA4 d" + cols + "\n",
         "\xC4X []\n\xE4X []\n\xC3\x84 []\n\xC3\xA4 []\n\xC4X=a" + cols + "\n\xE4X=b" + cols + "\n\xC3\x84=c" + cols +
             "\n\xC3\xA4=d" + cols + "\n"},
        {"names alike once cut to 159 characters",
         n159 + "A" + cols + "\n" + l159 + "B" + cols + "\n",
         n159 + " []\n" + n159 + "=A" + cols + "\n"},
        {"a line short of fields is no entry: a later line of its name is taken",
         "SP p AA 1 2\nsp one" + cols + "\nSP p AA 1 2\n",
         "sp []\nsp=one" + cols + "\n" + shortOfFields + shortOfFields},
    };
    for (const Case& c : cases) {
        Read r(c.body);
        EXPECT_EQ(shown(r.dbs, r.errs), c.expected) << c.what;
    }
}

// A name already held blocks a new one however it arrives: by a second read into the same options,
// or by addDatabase on a copy or an assigned object.
TEST(DatabasesSection, DuplicateNamesAcrossReadsCopiesAndResets) {
    const std::string cols = " AA 1 1 1 1 1 1 1 1 1 1";
    // A second section read into the same list: names already in it are dropped.
    Read r("SP one" + cols + "\n");
    // The second read appends to the list from the first. sp is dropped as SP's duplicate, and NT
    // is added after it.
    bv_textlines again("sp two" + cols + "\nNT three" + cols + "\nend\n");
    r.dbs.readSection(again, r.errs, "tarvex.dat");
    EXPECT_EQ(shown(r.dbs, r.errs), "SP []\nNT []\nSP=one" + cols + "\nNT=three" + cols + "\n");

    bv_databaseentry sp;
    sp.name = "sP";
    bv_databaseoptions copy = r.dbs;
    // "sP" folds to SP, so both the copy-constructed and the assigned options refuse it and keep
    // two entries and two properties.
    copy.addDatabase(sp, "copy");
    bv_databaseoptions assigned;
    assigned = r.dbs;
    assigned.addDatabase(sp, "assigned");
    EXPECT_EQ(copy.getNumberOfDatabases(), 2);
    EXPECT_EQ(assigned.getNumberOfDatabases(), 2);
    EXPECT_EQ(assigned.getNumberOfProperties(), 2);

    r.dbs.setDefaults();
    // After setDefaults the list is empty, so the same entry is taken. Its given text becomes the
    // property value, and the separator is a tab.
    r.dbs.addDatabase(sp, "after reset");
    ASSERT_EQ(r.dbs.getNumberOfDatabases(), 1);
    EXPECT_EQ(r.dbs.getDatabase(0)->getName(), "sP");
    EXPECT_EQ(r.dbs.getPropertyValue(0), "after reset");
    EXPECT_EQ(r.dbs.getPropertySeparator(0), "\t");
}

}  // namespace
