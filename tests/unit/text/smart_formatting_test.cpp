/*
 * Checks how dictated text is fitted to the character before the cursor. apply_smart_formatting
 * can lower the first letter, report that a blank is needed and strip a final period, each
 * switched on by its own option. It returns the new text with three flags, and the blank is
 * reported but not inserted. The table runs the options mostly one at a time, with kAll rows for
 * their interplay.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "text/smart_formatting.h"

namespace zonvo {
namespace {

struct Case {
    const char* name;
    const char* text;
    SmartFormatOptions options;
    SurroundingText surrounding;
    SmartFormatResult expected;
};

// Describes a cursor that follows c. The two flags are the overrides that keep the case and the
// period of the text as dictated.
SurroundingText after(char32_t c, bool keep_case = false, bool keep_period = false) {
    return SurroundingText{c, std::nullopt, keep_case, keep_period};
}

constexpr SmartFormatOptions kCase{true, false, false};
constexpr SmartFormatOptions kSpace{false, true, false};
constexpr SmartFormatOptions kPeriod{false, false, true};
constexpr SmartFormatOptions kAll{true, true, true};

TEST(SmartFormatting, Examples) {
    // A line feed starts a sentence but a carriage return does not. keep_case protects the capital
    // after a comma or a capital, yet a small letter before the cursor still lowers it. "42
    // apples" has nothing to lower but sets case_changed all the same. "Wait..." is left alone
    // while "Hi.." loses one period. In the last row "Dr." is lowered first, and "dr." no longer
    // matches the abbreviation, so its period goes too.
    const std::vector<Case> cases = {
        {"empty", "", kAll, after(U'a'), {"", false, false, false}},
        {"mid-sentence lowers", "Hello there", kCase, after(U'a'), {"hello there", false, true, false}},
        {"after full stop stays", "Hello there", kCase, after(U'.'), {"Hello there", false, false, false}},
        {"after full stop, keep_case", "Hello there", kCase, after(U'.', true), {"Hello there", false, false, false}},
        {"after line feed stays", "Hello", kCase, after(U'\n'), {"Hello", false, false, false}},
        {"after carriage return lowers", "Hello", kCase, after(U'\r'), {"hello", false, true, false}},
        {"after comma lowers", "Hello", kCase, after(U','), {"hello", false, true, false}},
        {"after comma keep_case stays", "Hello", kCase, after(U',', true), {"Hello", false, false, false}},
        {"after capital keep_case stays", "Hello", kCase, after(U'A', true), {"Hello", false, false, false}},
        {"after capital lowers", "Hello", kCase, after(U'A'), {"hello", false, true, false}},
        {"after small letter keep_case still lowers", "Hello", kCase, after(U'é', true), {"hello", false, true, false}},
        {"digit unchanged but flagged", "42 apples", kCase, after(U'x'), {"42 apples", false, true, false}},
        {"no preceding char", "Hello", kAll, SurroundingText{}, {"Hello", false, false, false}},
        {"full lower mapping", "\u0130stanbul", kCase, after(U'a'), {"i\u0307stanbul", false, true, false}},
        {"strip period", "Sounds good.", kPeriod, SurroundingText{}, {"Sounds good", false, false, true}},
        {"ellipsis stays", "Wait...", kPeriod, SurroundingText{}, {"Wait...", false, false, false}},
        {"Dr. stays", "Ask Dr.", kPeriod, SurroundingText{}, {"Ask Dr.", false, false, false}},
        {"Mrs. stays", "Say hello to Mrs.", kPeriod, SurroundingText{}, {"Say hello to Mrs.", false, false, false}},
        {"etc. stays", "apples, pears, etc.", kPeriod, SurroundingText{}, {"apples, pears, etc.", false, false, false}},
        {"acronym stays", "Born in the U.S.", kPeriod, SurroundingText{}, {"Born in the U.S.", false, false, false}},
        {"capital before period", "It's OK.", kPeriod, SurroundingText{}, {"It's OK.", false, false, false}},
        {"lone period", ".", kPeriod, SurroundingText{}, {"", false, false, true}},
        {"double period", "Hi..", kPeriod, SurroundingText{}, {"Hi.", false, false, true}},
        {"keep_period", "Sounds good.", kPeriod, after(U'a', false, true), {"Sounds good.", false, false, false}},
        {"abbreviation checked after lowering", "Dr.", kAll, after(U'a'), {"dr", true, true, true}},
    };
    // Each field is compared on its own, so a failure names the row and the flag that differs.
    for (const auto& c : cases) {
        auto r = apply_smart_formatting(c.text, c.options, c.surrounding);
        EXPECT_EQ(r.text, c.expected.text) << c.name;
        EXPECT_EQ(r.needs_leading_space, c.expected.needs_leading_space) << c.name;
        EXPECT_EQ(r.case_changed, c.expected.case_changed) << c.name;
        EXPECT_EQ(r.period_removed, c.expected.period_removed) << c.name;
    }
}

TEST(SmartFormatting, LeadingSpaceAfterWordsAndClosers) {
    // Closing brackets and quotes count like the end of a word; the é shows that letters outside
    // ASCII do too.
    for (char32_t c : {U'a', U'7', U'é', U')', U']', U'}', U'"', U'\''}) {
        EXPECT_TRUE(apply_smart_formatting("x", kSpace, after(c)).needs_leading_space) << static_cast<int>(c);
    }
    for (char32_t c : {U' ', U',', U'(', U'.', U'\n'}) {
        EXPECT_FALSE(apply_smart_formatting("x", kSpace, after(c)).needs_leading_space) << static_cast<int>(c);
    }
    // Without a known preceding character no blank is asked for.
    EXPECT_FALSE(apply_smart_formatting("x", kSpace, SurroundingText{}).needs_leading_space);
    // The text itself never gets the blank.
    EXPECT_EQ(apply_smart_formatting("x", kSpace, after(U'a')).text, "x");
}

// Only the first character changes, not the first word. U+0130 lowers to two code points, growing
// from two bytes to three, so the result can be longer than the input.
TEST(SmartFormatting, LowercaseFirstChar) {
    EXPECT_EQ(lowercase_first_char(""), "");
    EXPECT_EQ(lowercase_first_char("ÉCOLE"), "éCOLE");
    EXPECT_EQ(lowercase_first_char("\u0130x"), "i\u0307x");
}

}  // namespace
}  // namespace zonvo
