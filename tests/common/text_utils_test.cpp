#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>
#include <stdexcept>

#include "common/text_utils.h"

TEST(UrlDecode, Cases) {
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"a%20b", "a b"},
        {"%4a%4A", "JJ"},
        {"%zz", std::string(1, '\0')},
        {"%2z", std::string(1, '\x20')},
        {"abc%4", "abc4"},
        {"100%", "100"},
        {"%", ""},
        {"a+b", "a+b"},
        {"%41%42c", "ABc"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(urlDecode(c.in), c.out) << c.in;
}

TEST(TrimSpaces, Cases) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"  a b  ", "a b"}, {"\ta ", "\ta"}, {"    ", ""}, {"", ""}, {"x", "x"}, {" \t ", "\t"}};
    for (const auto& c : cases) {
        std::string s = c.in;
        trimSpaces(s);
        EXPECT_EQ(s, c.out) << '"' << c.in << '"';
    }
}

TEST(TrimRight, DropsTrailingWhiteOnly) {
    char a[] = " a b\t\r\n ";
    trimRight(a);
    EXPECT_STREQ(a, " a b");
    char b[] = "\r\n";
    trimRight(b);
    EXPECT_STREQ(b, "");
    trimRight(nullptr);
}

TEST(CompareNoCase, FullAndPrefix) {
    EXPECT_EQ(compareNoCase("Options", "OPTIONS"), 0);
    EXPECT_LT(compareNoCase("abc", "abd"), 0);
    EXPECT_GT(compareNoCase("b", "A"), 0);

    const struct {
        const char* text;
        const char* expected;
        size_t count;
        int result;
    } cases[] = {
        {"db", "DB", 2, 0}, {"Db", "DB", 2, 0}, {"DBX", "DB", 2, 0}, {"D", "DB", 2, -1},
        {"", "DB", 2, -1},  {"xy", "DB", 0, 0}, {"dc", "DB", 2, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compareNoCasePrefix(c.text, c.expected, c.count), c.result) << c.text << " " << c.count;
}

TEST(IsBlankLine, Cases) {
    EXPECT_TRUE(isBlankLine(nullptr));
    EXPECT_TRUE(isBlankLine(""));
    EXPECT_TRUE(isBlankLine(" \t\x1a\rtext"));
    EXPECT_TRUE(isBlankLine("  \nx"));
    EXPECT_FALSE(isBlankLine(" a"));
}

TEST(SkipAndFind, Cases) {
    const char* t = "  \tword";
    EXPECT_EQ(skipChars(t, " \t"), t + 3);
    EXPECT_EQ(*skipChars("   ", " "), '\0');
    EXPECT_EQ(skipChars(nullptr, " "), nullptr);

    const char* s = "key   = value";
    EXPECT_EQ(findFirstOf(s, false, "=:"), s + 6);
    EXPECT_EQ(findFirstOf(s, true, "=:"), s + 3);
    const char* lead = "  =x";
    EXPECT_EQ(findFirstOf(lead, true, "="), lead);
    EXPECT_EQ(findFirstOf("abc", false, "="), nullptr);
    EXPECT_EQ(findFirstOf(nullptr, true, "="), nullptr);
}

TEST(CopyWithoutAngleBrackets, SizesIncludingTinyBuffers) {
    const struct {
        const char* src;
        size_t size;
        const char* out;
    } cases[] = {
        {"<b>x</b>", 10, "bx/b"}, {"<b>x</b>", 4, "bx"}, {"", 10, ""}, {"abc", 2, ""}, {"abc", 1, ""},
    };
    for (const auto& c : cases) {
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        copyWithoutAngleBrackets(c.src, buf, c.size);
        EXPECT_STREQ(buf, c.out) << c.src << " " << c.size;
        for (size_t i = c.size; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#') << "wrote past the buffer";
    }
    char untouched = '#';
    copyWithoutAngleBrackets("abc", &untouched, 0);
    EXPECT_EQ(untouched, '#');
}

TEST(ClassicLocale, GuardSwitchesAndRestores) {
    // A locale other than "C" may not be installed; the guard's contract is
    // tested against whatever is current and against a changed category.
    std::setlocale(LC_ALL, "C");
    std::setlocale(LC_NUMERIC, "C.UTF-8");
    std::string before = std::setlocale(LC_ALL, nullptr);
    {
        ClassicLocaleGuard guard;
        EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
        EXPECT_STREQ(std::localeconv()->decimal_point, ".");
    }
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
    try {
        ClassicLocaleGuard guard;
        throw std::runtime_error("parse failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
    restoreLocale(nullptr);
    std::setlocale(LC_ALL, "C");
}

TEST(FindBytes, FirstPlaceLikeAPlainSearch) {
    const struct {
        std::string data;
        std::string bytes;
        long at;  // -1: not there
    } cases[] = {
        {"abc", "", -1},
        {"", "a", -1},
        {"ab", "abc", -1},
        {"abc", "abc", 0},
        {"xxabc", "c", 4},
        {std::string("P01234\0\x01\x22\0\0\0" "1234\0", 16), std::string("1234\0", 5), 2},
        {std::string(40, 'a') + "ab", "aab", 39},                           // past the last whole block
        {std::string(15, '0') + "B999999" + std::string(20, '0'), "B999999", 15},  // across a block edge
        {std::string(64, 'B'), "BXB", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const char* found = findBytes(c.data.data(), c.data.size(), c.bytes);
        EXPECT_EQ(found == nullptr ? -1 : found - c.data.data(), c.at);
    }
    // Random data of few byte values, so that near-misses are common, at
    // every length around the block size.
    std::mt19937 random(7);
    for (int round = 0; round < 4000; ++round) {
        std::string data(random() % 80, ' '), bytes(1 + random() % 6, ' ');
        for (char& c : data) c = "AB\0"[random() % 3];
        for (char& c : bytes) c = "AB\0"[random() % 3];
        const size_t expected = std::string_view(data).find(bytes);
        const char* found = findBytes(data.data(), data.size(), bytes);
        ASSERT_EQ(found == nullptr ? std::string_view::npos : static_cast<size_t>(found - data.data()), expected)
            << "round " << round;
    }
}

namespace {

std::string printfTwoDecimals(double value) {
    char text[400];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::string twoDecimals(double value) {
    char text[kTwoDecimalsSize];
    const size_t length = formatTwoDecimals(value, text);
    EXPECT_EQ(length, std::strlen(text)) << value;
    return text;
}

}  // namespace

// Whatever the value, the text is printf's: halves exactly between two
// hundredths go to the even one, values just beside a half go their way,
// and the bisection's midpoints (pI values) come out alike.
TEST(TwoDecimals, WritesWhatPrintfWrites) {
    const double cases[] = {0.0, -0.0, 0.005, 0.015, 0.125, 0.375, 2.675, 1.005, 7.125, 6.78125, 5.6875,
                            10.47265625, 0.0068359375, 14.0, 0.994, 0.995, 0.996, 9.995, 99.995, 123456.785,
                            -3.125, -0.001, 1e-300, 4.9e-324, 999999999999999.9, 1e15, 1e300, -1e300,
                            std::numeric_limits<double>::infinity(), std::nan("")};
    for (double value : cases) EXPECT_EQ(twoDecimals(value), printfTwoDecimals(value)) << value;
    std::mt19937_64 random(5);
    for (int i = 0; i < 200000; ++i) {
        // Midpoints of a bisection of 0 to 14, and any double in a wide range.
        const double midpoint = 14.0 * static_cast<double>(random() % 65536) / 65536.0;
        const double any = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 80) - 90);
        for (double value : {midpoint, any, -any}) {
            const std::string expected = printfTwoDecimals(value);
            if (twoDecimals(value) != expected) {
                ADD_FAILURE() << value << ": " << twoDecimals(value) << " against " << expected;
                return;
            }
        }
    }
}

namespace {

std::vector<std::string> pieces(std::string_view title, std::string_view cuts) {
    std::vector<std::string> found;
    forEachTitlePiece(
        title,
        [&](std::string_view piece) {
            found.emplace_back(piece);
            return true;
        },
        cuts);
    return found;
}

// The pieces as the rule says: cut at every byte of cuts, no piece after a
// cut at the very end, one empty piece for an empty title.
std::vector<std::string> expectedPieces(const std::string& title, std::string_view cuts) {
    std::vector<std::string> found{""};
    for (size_t i = 0; i < title.size(); ++i) {
        if (cuts.find(title[i]) == std::string_view::npos)
            found.back() += title[i];
        else if (i + 1 < title.size())
            found.emplace_back();
    }
    return found;
}

}  // namespace

// Titles are cut wherever a cut byte stands in a long printable run, next
// to bytes above 0x7F or another control byte, and at either end; cuts that
// are printable bytes are found as well.
TEST(TitlePieces, CutAtEveryCutByteWhereverItStands) {
    const std::string text = "sp|P12345|ALPHA_HUMAN Alpha protein OS=Homo sapiens OX=9606 GN=ALP PE=1 SV=2";
    for (const std::string_view cuts : {std::string_view("\x01"), std::string_view("\x01\n\r"), std::string_view("\x01|")}) {
        for (const std::string insert : {"\x01", "\r\n", "\xe9\x01", "\t\x01\x01", "|", "\xc3\xa9"}) {
            for (size_t at = 0; at <= text.size(); ++at) {
                const std::string title = text.substr(0, at) + insert + text.substr(at);
                ASSERT_EQ(pieces(title, cuts), expectedPieces(title, cuts))
                    << "cuts " << cuts.size() << ", at " << at << ": " << title;
            }
        }
    }
    EXPECT_EQ(pieces("", "\x01"), std::vector<std::string>{""});
    // A visit that returns false ends the walk.
    int visits = 0;
    forEachTitlePiece("a\x01" "b\x01" "c", [&](std::string_view) { return ++visits < 2; });
    EXPECT_EQ(visits, 2);
}
