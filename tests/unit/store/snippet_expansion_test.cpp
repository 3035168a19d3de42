/*
 * Applies snippets to a text with expand_snippets_with, given directly as a list. The triggers are
 * tried from the longest to the shortest, each once, and each replaces its first match in the text
 * that the earlier ones left. Besides the text, the result says whether a trigger matched.
 */
#include "store/snippet_expansion.h"

#include <gtest/gtest.h>

namespace zonvo {
namespace {

// The lists must be given in load order, because it decides between triggers of equal length.
std::vector<Snippet> snippets(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    std::vector<Snippet> out;
    for (auto [trigger, output] : pairs)
        out.push_back(Snippet{std::nullopt, trigger, output, std::nullopt, std::nullopt});
    return out;
}

TEST(SnippetExpansion, LongestTriggerFirstFirstOccurrenceAnyCase) {
    // Two rows step by step: Sig and sig are equally long, so "sig and SIG" becomes "A and SIG",
    // then "A and B". The letter U+0130 becomes an i and a combining dot in lower case, so the
    // trigger i would match only part of it and is passed over.
    struct Case {
        const char* name;
        std::vector<Snippet> snippets;  // in load order: ascending trigger bytes
        std::string text;
        std::string expected;
    } cases[] = {
        {"longer trigger goes first",
         snippets({{"BRB later", "see you"}, {"brb", "be right back"}}), "brb later, BRB",
         "see you, be right back"},
        {"only the first occurrence", snippets({{"omw", "on my way"}}), "OMW omw", "on my way omw"},
        {"inside a word", snippets({{"cat", "[dog]"}}), "concatenate", "con[dog]enate"},
        {"equal lengths keep load order", snippets({{"Sig", "A"}, {"sig", "B"}}), "sig and SIG",
         "A and B"},
        {"later triggers see earlier outputs",
         snippets({{"addr", "my home"}, {"home", "12 Main St"}}), "addr", "my 12 Main St"},
        {"an output holding its trigger does not loop", snippets({{"x", "xx"}}), "x", "xx"},
        {"the empty trigger prefixes the text, last", snippets({{"", "> "}, {"hi", "hello"}}),
         "hi there", "> hello there"},
        {"output letter case is kept", snippets({{"sig", "Best, Ann"}}), "SIG", "Best, Ann"},
        {"across blanks and punctuation as they stand", snippets({{"a, b", "X"}}), "a,b a, B",
         "a,b X"},
        {"non-ASCII letters in any case", snippets({{"ÉTÉ", "summer"}}), "un été chaud",
         "un summer chaud"},
        {"lower-casing that grows keeps the text before", snippets({{"cat", "dog"}}), "\u0130 cat",
         "\u0130 dog"},
        {"a match must cover whole characters", snippets({{"i", "X"}}), "\u0130x", "\u0130x"},
        {"a match right after a growing character", snippets({{"x", "Y"}}), "\u0130x", "\u0130Y"},
        {"no trigger in the text", snippets({{"omw", "on my way"}}), "hello", "hello"},
        {"no snippets", {}, "hello", "hello"},
    };
    for (const auto& c : cases) {
        auto result = expand_snippets_with(c.snippets, c.text);
        EXPECT_EQ(result.text, c.expected) << c.name;
        // This holds because no row's outputs restore the original text; the next test covers
        // that.
        EXPECT_EQ(result.expanded, c.text != c.expected) << c.name;
    }
}

TEST(SnippetExpansion, ReportsExpandedEvenWhenTheOutputEqualsTheTrigger) {
    auto result = expand_snippets_with(snippets({{"same", "same"}}), "the same");
    EXPECT_EQ(result.text, "the same");
    EXPECT_TRUE(result.expanded);
}

}  // namespace
}  // namespace zonvo
