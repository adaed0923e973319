#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace tarvex_test;

TEST(TempDir, HoldsFilesAndIsRemovedWithThem) {
    std::string kept;
    {
        TempDir dir("support");
        kept = dir.path();
        writeFile(dir.file("a/b/c.txt"), std::string("x\0y", 3));
        EXPECT_EQ(readFile(dir.file("a/b/c.txt")), std::string("x\0y", 3));
        EXPECT_TRUE(pathExists(dir.file("a/b")));
    }
    EXPECT_FALSE(pathExists(kept));
}

TEST(TempDir, EachObjectGetsItsOwnFolder) {
    TempDir a, b;
    EXPECT_NE(a.path(), b.path());
}

// A fixture file the disk did not take whole stops the test there, with the
// reason, instead of a shorter file failing some later check.
TEST(TempDir, AWriteTheDiskRefusesFailsWithTheReason) {
    if (!pathExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    try {
        writeFile("/dev/full", std::string(100, 'x'));
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write /dev/full: No space left on device");
    }
}
