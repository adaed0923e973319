/*
 * Tests bv_parseoptions, which reads RULE_n lines of a section into numbered rule slots, and
 * bv_parserule, which holds one rule's text and its compiled regular expression. The section
 * reader stores a rule's text without compiling it, reports each bad line with its own message
 * number, and keeps every line in the raw store. Compiling is a separate step that needs exactly
 * one parenthesised group. reset and clear drop both the text and the compiled form.
 */
#include "config/bv_parserule.h"

#include <gtest/gtest.h>

#include <string>

#include "common/bv_errs.h"
#include "config/bv_sectionlines.h"

namespace {

using namespace brenvik;

// The key's letter case is free (rule_7), and slots run from 0 to 255. The text lies between the
// first and the last double quote on the line, so words outside them are dropped and an inner
// quote is kept. 1547 marks a bad slot number, 1549 a missing pair of quotes, 1546 an unknown key
// and 1548 a slot already filled.
TEST(ParseSection, RuleLines) {
    // 126 characters of rule text are accepted; 127 raise 1550.
    const std::string text126(126, 'a');
    const std::string text127(127, 'a');
    struct Case {
        std::string line;
        int message;  // 0: accepted
        int slot;     // for an accepted rule
        std::string text;
    } cases[] = {
        {"RULE_0 \"\\(.*\\)\"", 0, 0, "\\(.*\\)"},
        {"rule_7  ignored \"a\"b\" tail", 0, 7, "a\"b"},
        {"RULE_255\"x\"", 0, 255, "x"},
        {"RULE_12 \"" + text126 + "\"", 0, 12, text126},
        {"RULE_256 \"x\"", 1547, 0, ""},
        {"RULE_-1 \"x\"", 1547, 0, ""},
        {"RULE_99999999999999 \"x\"", 1547, 0, ""},
        {"RULE_13 \"" + text127 + "\"", 1550, 0, ""},
        {"RULE_14 \"only one quote", 1549, 0, ""},
        {"RULE_15 no quotes", 1549, 0, ""},
        {"RULES 1 \"x\"", 1546, 0, ""},
        {"RULE_0 \"second\"", 1548, 0, ""},  // slot 0 taken by the first case
    };
    std::string body;
    for (const Case& c : cases) body += c.line + "\n";
    // A comment, an empty line and a blank-only line follow the rules. The rule after the end line
    // is never read, so slot 20 stays undefined.
    body += "# comment\n\n   \nend\nRULE_20 \"after the end\"\n";
    bv_textlines lines(body);
    bv_errs errs(6, false, 3);  // every message, no merging
    bv_parseoptions parse;
    // The header given to the read is kept as it is.
    parse.readSection(lines, errs, "tarvex.dat", "# header\n");
    EXPECT_TRUE(parse.isSectionAvailable());
    EXPECT_EQ(parse.getHeader(), "# header\n");
    EXPECT_EQ(parse.getMaxRules(), 256);
    int e = 0;
    // Messages come in the order of their lines, so the e-th refused case is checked against
    // message e, whose text must quote the line.
    for (const Case& c : cases) {
        if (c.message == 0) {
            ASSERT_NE(parse.getRule(c.slot), nullptr);
            EXPECT_TRUE(parse.getRule(c.slot)->isDefined()) << c.line;
            EXPECT_EQ(parse.getRule(c.slot)->getText(), c.text) << c.line;
            EXPECT_FALSE(parse.getRule(c.slot)->isCompiled());
        } else {
            ++e;
            ASSERT_LE(e, errs.getNumberOfErrors()) << c.line;
            EXPECT_EQ(errs.getErrorNumber(e), c.message) << c.line;
            EXPECT_NE(errs.getErrorString(e).find(c.line), std::string::npos) << c.line;
        }
    }
    EXPECT_EQ(errs.getNumberOfErrors(), e);
    EXPECT_TRUE(errs.isValid());
    // The first RULE_0 keeps its slot; the later line for slot 0 was refused.
    EXPECT_EQ(parse.getRule(0)->getText(), "\\(.*\\)");
    EXPECT_FALSE(parse.getRule(13)->isDefined());
    EXPECT_FALSE(parse.getRule(20)->isDefined());
    EXPECT_EQ(parse.getRule(256), nullptr);
    EXPECT_EQ(parse.getRule(-1), nullptr);
    // Every line of the section is kept in the raw store.
    EXPECT_EQ(parse.getNumberOfProperties(), static_cast<int>(std::size(cases)) + 3);

    // Compiled before the reset, the rule must lose its compiled form as well as its text.
    ASSERT_TRUE(parse.getRule(0)->compile(nullptr));
    parse.reset();
    EXPECT_FALSE(parse.getRule(0)->isDefined());
    EXPECT_FALSE(parse.getRule(0)->isCompiled());
    EXPECT_EQ(parse.getRule(0)->getText(), "");
    EXPECT_EQ(parse.getNumberOfProperties(), 0);
    // Built or reset, the section is the same.
    EXPECT_EQ(parse.getDefaultSeparator(), bv_parseoptions().getDefaultSeparator());
    EXPECT_EQ(parse.getDefaultSeparator(), "\t");
}

// Each pattern is compiled once with a message list and once with none, and the result is the
// same. No group or two groups give 1540; a pattern that does not compile gives 1539.
TEST(ParseSection, CompileAndMatch) {
    struct Case {
        const char* text;
        bool ok;
        int message;
    } cases[] = {
        {"^>\\([^ ]*\\)", true, 0},
        {"[[:<:]]\\(P[0-9]\\{5\\}\\)[[:>:]]", true, 0},
        {"no group", false, 1540},
        {"\\(a\\)\\(b\\)", false, 1540},
        {"\\(unclosed", false, 1539},
    };
    for (const Case& c : cases) {
        bv_parserule rule;
        rule.define(c.text);
        bv_errs errs;
        EXPECT_EQ(rule.compile(&errs), c.ok) << c.text;
        EXPECT_EQ(rule.isCompiled(), c.ok) << c.text;
        EXPECT_EQ(errs.getLastError(), c.message) << c.text;
        bv_parserule quiet;
        quiet.define(c.text);
        EXPECT_EQ(quiet.compile(nullptr), c.ok);
    }
    bv_parserule rule;
    // In this basic syntax "|" matches itself, and ">SP" matches ">sp" because the rule compiles
    // ignoring case.
    rule.define("^>SP|\\([a-z0-9]*\\)");
    ASSERT_TRUE(rule.compile(nullptr));
    // m[0] is the whole match and m[1] the single group, here the accession P12345 between the
    // bars.
    regmatch_t m[2];
    const char* title = ">sp|P12345|KINASE";
    ASSERT_EQ(regexec(rule.getCompiled(), title, 2, m, 0), 0);  // letter case ignored
    EXPECT_EQ(std::string(title + m[1].rm_so, title + m[1].rm_eo), "P12345");

    // The copy compiles its own expression, so clearing the original leaves the copy compiled.
    bv_parserule copy(rule);
    EXPECT_TRUE(copy.isCompiled());
    EXPECT_NE(copy.getCompiled(), rule.getCompiled());
    EXPECT_TRUE(copy.isDefined());
    rule.clear();
    EXPECT_FALSE(rule.isDefined());
    EXPECT_FALSE(rule.isCompiled());
    EXPECT_TRUE(copy.isCompiled());
}

}  // namespace
