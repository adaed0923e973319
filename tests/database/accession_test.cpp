/*
 * Tests how an AccessionRule turns rule text into an expression and how getAccessionFromLine uses
 * it to copy the first sub-expression's text of a line into a caller's buffer, or gives null.
 * ruleLineStart gives the text that every line a rule matches must start with. A rule is set from
 * plain text or from a bv_parserule; a configuration rule that is already compiled is shared, not
 * compiled again. Refused rules and misses are checked through the number of the last report the
 * global errorReporter made.
 */
#include "database/accession.h"

#include "common/error_reporter.h"
#include "config/bv_parserule.h"
#include "support/reporter_switches.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cstring>
#include <string>

using namespace brenvik;

namespace {

// Reports go nowhere but into the reporter's own record of the last number.
class AccessionRules : public ::testing::Test {
protected:
    // Runs before each test, so reportOf can tell whether a report happened by the last number
    // alone.
    void SetUp() override {
        saved_.quiet();
        errorReporter.toCollected = false;
    }
    // The number of the first report made by f (0 for none).
    template <typename F>
    static int reportOf(F&& f) {
        // A report made first gives a known last number, so a report by f is still seen when it
        // repeats the number an earlier report left behind.
        errorReporter.report(0, -1, 1, "accession_test");
        const int before = errorReporter.getLastNumber();
        f();
        const int after = errorReporter.getLastNumber();
        // If f reports nothing, the last number is still the one set just before, and 0 is
        // returned.
        return after == before ? 0 : after;
    }
    tarvex_test::ReporterSwitches saved_;
};

// Fills the buffer with '#' first, so any text the call did not write stays visible. Gives
// "<null>" for a null result, which keeps it apart from an empty accession.
std::string extract(const char* ruleText, const char* line, size_t size = 200) {
    AccessionRule rule;
    rule.set(ruleText);
    std::string out(size, '#');
    // The last argument false asks for no report when the line does not match.
    const char* r = getAccessionFromLine(line, out.data(), size, rule, false);
    return r ? std::string(r) : std::string("<null>");
}

}  // namespace

TEST_F(AccessionRules, CutsAccessionsOutOfLines) {
    struct Case {
        const char* rule;
        const char* line;
        size_t size;
        const char* expected;
    };
    // Each size is the whole buffer, and one byte is kept for the terminator. For example, size 4
    // on ">P12345" leaves room for "P12" and its NUL.
    const Case cases[] = {
        {">\\([^ ]*\\)", ">P12345 Some protein", 200, "P12345"},
        {">\\([^ ]*\\)", ">p12345", 200, "p12345"},
        {">SP|\\([^|]*\\)|", ">sp|Q9XYZ1|NAME_HUMAN", 200, "Q9XYZ1"},             // case ignored, kept
        {">\\([^ ]*\\)", ">P12345 Some protein", 4, "P12"},                        // cut to size - 1
        {">\\([^ ]*\\)", "no marker", 200, "<null>"},
        {"\\(.*\\)", "whole line, kept as it is", 200, "whole line, kept as it is"},
        {"\\(.*\\)", "abcdef", 4, "abc"},
        {"\\(.*\\)", "", 200, ""},
        {"C;Species .*:\\(.*\\)", "C;Species: Homo sapiens", 200, " Homo sapiens"},
        {"C;Species .*:\\(.*\\)", "C;Species a:b:c", 200, "b:c"},
        {"C;Species .*:\\(.*\\)", "no colon here", 200, "<null>"},
        {"C;Species .*:\\(.*\\)", "C;Species: Homo sapiens", 5, " Hom"},
        // BSD dialect: \| is a literal bar, [[:<:]] a word start.
        {">\\([^ ]*\\)\\|", ">abc|def", 200, "abc"},
        {"[[:<:]]\\(gi[0-9]*\\)", "xgi12 gi34", 200, "gi34"},
        {"\\([a-z]*\\)[[:>:]]", "abc def", 200, "abc"},
        {"\\([a-z]*\\)[[:>:]] \\+", "abc +", 200, "abc"},
        // A sub-expression that takes no part in the match gives an empty text.
        {">\\(x\\)*abc", ">abc", 200, ""},
    };
    for (const auto& c : cases) {
        // Names the rule and the line in any failure, since all cases share one EXPECT.
        SCOPED_TRACE(std::string(c.rule) + " on " + c.line);
        EXPECT_EQ(extract(c.rule, c.line, c.size), c.expected);
    }
}

// Every line that a rule matches starts with what ruleLineStart gives, so
// that lines starting otherwise need no match.
TEST_F(AccessionRules, MatchedLinesStartAsTheRuleSays) {
    const struct {
        const char* rule;
        const char* start;
    } rules[] = {
        {"^AC   \\([^;]*\\)", "AC   "},
        {"^AB*\\(C\\)", "A"},            // the B may be left out
        {"^ABC\\{0,1\\}\\(D\\)", "AB"},  // so may the C
        {"^A.\\(C\\)", "A"},
        {"^a-b:\\(x\\)", "a-b:"},
        {"^\\(.*\\)", ""},
        {"^[A]\\(x\\)", ""},
        {">\\([^ ]*\\)", ""},  // matches anywhere in the line
    };
    // The lowercase and short variants check both sides of each rule. "ac   p1;" can match only
    // because case is ignored.
    const char* const lines[] = {"AC   P1;", "ac   p1;", "AC  P1;", "ABBC", "ACD",  "ABCD", "ABD", "AD",
                                 "AxC",      "a-b:x",    "A-B:x",   "",     ">P1", "x>P1", "Ax"};
    for (const auto& r : rules) {
        SCOPED_TRACE(r.rule);
        AccessionRule rule;
        rule.set(r.rule);
        EXPECT_EQ(ruleLineStart(rule), r.start);
        int matched = 0;
        for (const char* line : lines) {
            if (extract(r.rule, line) == "<null>") continue;
            ++matched;
            // Compared without case, to agree with the case-ignoring match seen on "ac   p1;".
            EXPECT_EQ(strncasecmp(line, r.start, std::strlen(r.start)), 0) << line;
        }
        // Makes sure each rule matched at least one line, so the prefix check above was not
        // skipped entirely.
        EXPECT_GT(matched, 0);
    }
}

TEST_F(AccessionRules, ZeroSizeBufferGivesNothing) {
    AccessionRule rule;
    rule.set("\\(.*\\)");
    char out[1] = {'#'};
    // With size 0 there is no room even for the terminator, so the call must leave the buffer
    // alone.
    EXPECT_EQ(getAccessionFromLine("abc", out, 0, rule, false), nullptr);
    EXPECT_EQ(out[0], '#');
}

TEST_F(AccessionRules, RefusedRulesAreReported) {
    {
        AccessionRule rule;
        // Two sub-expressions are refused with 128, as is a rule with none (next case). The regex
        // stays null either way.
        EXPECT_EQ(reportOf([&] { rule.set(">\\(sp\\)|\\([^|]*\\)"); }), 128);
        EXPECT_EQ(rule.regex, nullptr);
    }
    {
        AccessionRule rule;
        EXPECT_EQ(reportOf([&] { rule.set(">[^ ]*"); }), 128) << "no sub-expression at all";
    }
    {
        AccessionRule rule;
        // An unbalanced parenthesis fails to compile and is reported as 127.
        EXPECT_EQ(reportOf([&] { rule.set(">\\([^ ]*"); }), 127);
        EXPECT_EQ(rule.regex, nullptr);
        char out[20];
        // Every later use says so again and yields nothing.
        EXPECT_EQ(reportOf([&] { EXPECT_EQ(getAccessionFromLine(">abc", out, sizeof out, rule, false), nullptr); }),
                  127);
    }
    {
        AccessionRule rule;
        EXPECT_EQ(reportOf([&] { rule.set(""); }), 0) << "an empty text is not compiled";
        char out[20];
        // Even with reporting of misses asked for (true), an uncompiled rule reports 127, not 129.
        EXPECT_EQ(reportOf([&] { getAccessionFromLine("abc", out, sizeof out, rule, true); }), 127);
    }
}

TEST_F(AccessionRules, NoMatchIsReportedOnlyWhenAsked) {
    AccessionRule rule;
    rule.set(">\\([^ ]*\\)");
    ASSERT_NE(rule.regex, nullptr);
    char out[20];
    // A miss with false makes no report. The same miss with true on a 500-character line reports
    // 129.
    EXPECT_EQ(reportOf([&] { EXPECT_EQ(getAccessionFromLine("plain", out, sizeof out, rule, false), nullptr); }), 0);
    std::string longLine(500, 'x');
    EXPECT_EQ(reportOf([&] { EXPECT_EQ(getAccessionFromLine(longLine.c_str(), out, sizeof out, rule, true), nullptr); }),
              129);
    // After the miss, the regex's own state shows no match and REG_NOMATCH, and it can give a
    // non-empty error text.
    EXPECT_FALSE(rule.regex->matched);
    EXPECT_EQ(rule.regex->matchStatus, REG_NOMATCH);
    EXPECT_FALSE(rule.regex->getMatchErrorText().empty());
}

TEST_F(AccessionRules, SetCutsTheTextAndReplacesTheExpression) {
    AccessionRule rule;
    rule.set(">\\([^ ]*\\)");
    ASSERT_NE(rule.regex, nullptr);
    EXPECT_EQ(rule.regex->text, ">\\([^ ]*\\)");
    EXPECT_EQ(rule.regex->subExpressionCount, 1);
    // Ten match slots are kept for one sub-expression.
    EXPECT_EQ(rule.regex->matches.size(), 10u);
    std::string longRule = "\\(" + std::string(200, 'a') + "\\)";
    rule.set(longRule.c_str());
    // A 205-character rule is cut to 127 characters when stored.
    EXPECT_EQ(std::strlen(rule.text), 127u);
    rule.clear();
    EXPECT_EQ(rule.text[0], '\0');
    EXPECT_EQ(rule.regex, nullptr);
    ParseRuleRegex plain(false);
    // A ParseRuleRegex that was never set has this text and one match slot.
    EXPECT_EQ(plain.text, "uninitexpr");
    EXPECT_EQ(plain.matches.size(), 1u);
}

TEST_F(AccessionRules, TakesTheTextOfAConfigurationRule) {
    bv_parserule configRule;
    // Defined but not compiled, so set compiles the text itself.
    configRule.define(">\\([^ ]*\\)");
    AccessionRule rule;
    rule.set(configRule);
    ASSERT_NE(rule.regex, nullptr);
    char out[20];
    ASSERT_NE(getAccessionFromLine(">Q12 x", out, sizeof out, rule, false), nullptr);
    EXPECT_STREQ(out, "Q12");
}

TEST_F(AccessionRules, ConfigurationRuleCompiledOnceAndSharedOrReportedAsBefore) {
    bv_parserule configRule;
    configRule.define("SP|\\([^|]*\\)|");
    // Compiled first here, so that set can take the configuration's own expression.
    ASSERT_TRUE(configRule.compile(nullptr));
    AccessionRule rule;
    EXPECT_EQ(reportOf([&] { rule.set(configRule); }), 0);
    ASSERT_NE(rule.regex, nullptr);
    EXPECT_EQ(rule.regex->regex.get(), configRule.getRegex()) << "the configuration's expression, not a new one";
    EXPECT_STREQ(rule.text, "SP|\\([^|]*\\)|");
    EXPECT_EQ(rule.regex->text, rule.text);
    EXPECT_EQ(rule.regex->subExpressionCount, 1);
    EXPECT_EQ(rule.regex->matches.size(), 10u);
    // REG_ICASE is why "SP|" matches ">sp|" below.
    EXPECT_EQ(rule.regex->compileFlags, REG_ICASE);
    char out[20];
    ASSERT_NE(getAccessionFromLine(">sp|Q12|X_HUMAN", out, sizeof out, rule, false), nullptr);
    EXPECT_STREQ(out, "Q12");

    // Rules the configuration could not compile are compiled here and
    // reported just as before.
    const struct {
        const char* text;
        int report;
    } refused[] = {{">\\([^ ]*", 127}, {">[^ ]*", 128}, {">\\(sp\\)|\\([^|]*\\)", 128}};
    // Each of these fails the configuration's compile. set then compiles it again and reports it
    // as plain text would be, with the text kept and no regex.
    for (const auto& c : refused) {
        bv_parserule bad;
        bad.define(c.text);
        EXPECT_FALSE(bad.compile(nullptr));
        AccessionRule fromBad;
        EXPECT_EQ(reportOf([&] { fromBad.set(bad); }), c.report) << c.text;
        EXPECT_EQ(fromBad.regex, nullptr);
        EXPECT_STREQ(fromBad.text, c.text);
    }
}
