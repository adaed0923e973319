#include "server_side/server_search_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/seq_iter.h"
#include "support/control_file_writer.h"
#include "support/database_writer.h"
#include "support/fixture_install.h"
#include "support/reporter_switches.h"

using tarvex_test::ControlFileWriter;
using tarvex_test::DatabaseWriter;
using tarvex_test::FixtureInstall;
using tarvex_test::WorkingFolder;

// The server's search threads: iterators that share one counter take each
// index once; one whose last index the counter passes ends its walk; without
// a lock handle a shared counter does not advance.
TEST(ServerSearchWalk, IteratorsSharingACounterTakeEachIndexOnce) {
    tarvex_test::ReporterSwitches switches;
    errorReporter.exitOnFatal = false;
    errorReporter.toPage = false;
    errorReporter.toMail = false;
    FixtureInstall install{"walk"};
    WorkingFolder cwd{install.cgiDir()};
    std::string fasta;
    for (int i = 0; i < 6; ++i) fasta += ">E" + std::to_string(i) + "\nMK\n";
    DatabaseWriter db("Six", install.file("sequence/Six"));
    db.setFasta(fasta);
    ASSERT_TRUE(db.write()) << db.error();
    ControlFileWriter control;
    const int e = control.addEntry("Six");
    db.fillControlEntry(control, e, false);

    ServerSearchWalk searchA, searchB, searchC;
    int lock = 0;
    int32_t shared = -1;
    SequenceIteratorOptions sharing;
    sharing.flags = ITER_ACCESSIONS;
    sharing.search = &searchA;
    sharing.lockHandle = &lock;
    sharing.counter = &shared;
    CSequenceIterator a, b;
    a.open(&control.half(e, 0), sharing);
    SequenceIteratorOptions toFour = sharing;
    toFour.search = &searchB;
    toFour.lastIndex = 4;
    b.open(&control.half(e, 0), toFour);
    std::vector<int32_t> taken = {a.currentIndex(), b.currentIndex()};
    while (true) {
        const bool moreA = a.next(true);
        if (moreA) taken.push_back(a.currentIndex());
        const bool moreB = b.next(true);
        if (moreB) taken.push_back(b.currentIndex());
        if (!moreA && !moreB) break;
    }
    // Index 5 goes to b, whose last index is 4: it ends b's walk unread.
    EXPECT_EQ(taken, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(shared, 7);

    CSequenceIterator c;
    int32_t other = -1;
    SequenceIteratorOptions unlocked = sharing;
    unlocked.search = &searchC;
    unlocked.lockHandle = nullptr;
    unlocked.counter = &other;
    c.open(&control.half(e, 0), unlocked);
    EXPECT_TRUE(c.isAtEnd());
    EXPECT_EQ(other, -1);
    a.close();
    b.close();
    c.close();
}
