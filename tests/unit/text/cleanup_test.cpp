/*
 * Checks the clean-up of dictated text at two levels: whole sentences through local_cleanup, then
 * the single patterns it relies on. The sentence rows cover the combined effect of dropping
 * fillers, self-corrections and repeated words, then fixing spaces, the first capital and the
 * final stop. The pattern rows show what each regex leaves behind on its own. The last tests cover
 * use from several threads and a pattern that does not compile.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "text/cleanup_patterns.h"
#include "text/local_cleanup.h"

namespace zonvo {
namespace {

struct Case {
    const char* input;
    const char* expected;
};

class LocalCleanup : public ::testing::TestWithParam<Case> {};

TEST_P(LocalCleanup, GivesTheTidyText) {
    EXPECT_EQ(local_cleanup(GetParam().input), GetParam().expected) << "input: " << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(Examples, LocalCleanup, ::testing::Values(
    Case{"", ""},
    Case{"   ", ""},
    Case{"um, uh", ""},
    Case{"um so I think uh we should go", "I think we should go."},
    Case{"so, okay so we start", "Okay so we start."},
    Case{"meet on Tuesday, I mean Wednesday", "Meet on Wednesday."},
    Case{"the the THE cat", "The cat."},
    Case{"the, the cat", "The, the cat."},
    Case{"hello", "Hello"},
    Case{"hello there", "Hello there."},
    Case{"is it done?", "Is it done?"},
    Case{"wait: a list,", "Wait: a list,."},
    Case{"éclair time", "Éclair time."},
    Case{"ßtraße ok", "SStraße ok."},
    Case{"42 is the answer", "42 is the answer."},
    Case{"\"quoted\" words", "\"quoted\" words."},
    Case{"Already capital", "Already capital."},
    Case{"first line\nsecond\tline", "First line second line."},
    Case{"all   spaced \u3000 out", "All spaced out."},
    Case{"ends with ellipsis\u2026", "Ends with ellipsis\u2026"},
    Case{"fullwidth stop\uFF0E", "Fullwidth stop\uFF0E"},
    Case{"Um, so we should, you know, ship it", "We should, ship it."},
    Case{"UMM, ok", "Ok"},
    Case{"It works. So, anyway", "It works. So, anyway."},
    Case{"so well done", "Well done."},
    Case{"Tuesday, I meant Wednesday", "Wednesday"},
    Case{"Tuesday, I mean", "Tuesday, I mean."},
    // Fillers are whole words: longer words that start with the same letters stay intact.
    Case{"that error", "That error."},
    Case{"they went ahead", "They went ahead."},
    Case{"an umbrella and ermine", "An umbrella and ermine."},
    Case{"basicallyness honestly counts", "Basicallyness counts."},
    Case{"ummm... yes", "... yes."},
    Case{"bad \xff byte here", "Bad \xEF\xBF\xBD byte here."}
));

// Holds the accessor function, not the regex, so the pattern is fetched when its row runs.
struct PatternCase {
    const Regex& (*pattern)();
    const char* input;
    const char* replacement;
    const char* expected;
};

// These three rely on the order of filler_patterns(). Reordering that list means changing the
// indexes here.
const Regex& hesitation() { return filler_patterns()[0]; }
const Regex& hedge() { return filler_patterns()[1]; }
const Regex& marker() { return filler_patterns()[2]; }

// Each pattern runs alone, so leftovers that later steps tidy are expected: "ERROR uh" keeps its
// trailing space. A self-correction needs the comma, which is why "red no wait blue" is unchanged,
// and a marker counts only at the start of the text.
TEST(CleanupPatterns, EachRemovesWhatItNames) {
    const std::vector<PatternCase> cases = {
        {hesitation, "Um, so we start", "", "so we start"},
        {hesitation, "errr I uhhh think", "", "I think"},
        {hesitation, "ERROR uh", "", "ERROR "},
        {hedge, "we should, you know, ship it", "", "we should, ship it"},
        {hedge, "Honestly it LITERALLY works", "", "it works"},
        {marker, "so well done", "", "well done"},
        {marker, "Alright so, here", "", "here"},
        {marker, "It works. So, anyway", "", "It works. So, anyway"},
        {marker, "so", "", "so"},  // a marker needs white space after it
        {self_correction_pattern, "Let's meet Tuesday, I mean Wednesday", "", "Let's meet Wednesday"},
        {self_correction_pattern, "red,no wait blue", "", "blue"},
        {self_correction_pattern, "red no wait blue", "", "red no wait blue"},
        {self_correction_pattern, "red, NO WAIT blue", "", "blue"},
        {self_correction_pattern, "Tuesday, I mean", "", "Tuesday, I mean"},
        {multi_space_pattern, "a  b\t\tc \n d e", " ", "a b c d e"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.pattern().replace_all(c.input, c.replacement), c.expected) << c.input;
    }
}

TEST(CleanupPatterns, UnicodeClassesAndCaseFolding) {
    // \w covers non-ASCII letters; (?i) folds beyond ASCII; \s includes the ideographic space.
    EXPECT_EQ(self_correction_pattern().replace_all("Größe, sorry Breite", ""), "Breite");
    EXPECT_EQ(multi_space_pattern().replace_all("a\u3000\u3000b", " "), "a b");
    // The pattern is lower case and the searched text upper case, so a match needs Greek case
    // folding, accent included.
    auto upper_greek = Regex::compile("(?i)σοφία");
    ASSERT_TRUE(upper_greek);
    EXPECT_TRUE(upper_greek->find("ΣΟΦΊΑ"));
}

TEST(CleanupPatterns, CompiledOnceAndSafeFromManyThreads) {
    const Regex* first = &self_correction_pattern();
    std::vector<std::thread> threads;
    // Sized before any thread starts, so the vector never reallocates while threads write, and
    // each thread has a slot of its own.
    std::vector<std::string> results(8);
    for (std::size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value because the loop goes on changing it after the thread
        // starts.
        threads.emplace_back([&results, i] {
            for (int n = 0; n < 200; ++n) results[i] = local_cleanup("um so the the plan, I mean idea works");
        });
    }
    // Joining comes before the results are read, and a thread still joinable at destruction would
    // end the program.
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, "The idea works.");
    // The same address before and after shows that callers share one compiled object.
    EXPECT_EQ(first, &self_correction_pattern());
}

TEST(Regex, CompileErrorIsAValue) {
    auto bad = Regex::compile("(unclosed");
    ASSERT_FALSE(bad);
    // Only the prefix is fixed, since the rest of the message is the detail of the failure.
    EXPECT_TRUE(bad.error().starts_with("Failed to compile pattern: ")) << bad.error();
}

}  // namespace
}  // namespace zonvo
