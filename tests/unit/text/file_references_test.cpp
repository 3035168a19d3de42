#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "text/file_references.h"

namespace zonvo {
namespace {

TEST(FileReferences, Examples) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"please look at main dot rs", "please look @main.rs"},
        {"check at file Config dot JSON now", "check @Config.json now"},
        {"compare at main dot rs and at lib dot rs.", "compare @main.rs and @lib.rs."},
        {"@ utils dot py", "@utils.py"},
        {"look at the new parser dot ts", "look @parser.ts"},
        {"meet at noon", "meet at noon"},
        {"at home", "at home"},
        {"at x dot verylongextension", "at x dot verylongextension"},
        {"at x dot abcdefghij", "@x.abcdefghij"},
        {"at x dot .rs", "at x dot .rs"},
        {"no phrases in here", "no phrases in here"},
        {"", ""},
        {"At Main DOT RS", "@Main.rs"},
        {"open at file a dot md then at file b dot md", "open @a.md then @b.md"},
        {"(at main dot rs)", "(@main.rs)"},
        {"at résumé dot tex, please", "@résumé.tex, please"},
        {"see at notes dot md5sum", "see @notes.md5sum"},
        {"at dot rs", "at dot rs"},
        // "at" is a word of its own: the letters inside "that", "cat" or "format" name no file.
        {"that main dot rs", "that main dot rs"},
        {"the cat main dot rs", "the cat main dot rs"},
        {"format main dot rs", "format main dot rs"},
        {"that is at main dot rs", "that is @main.rs"},
        {"what at file x dot y", "what @x.y"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(format_file_references(input), expected) << input;
}

TEST(FileReferences, BuildOne) {
    auto ref = build_file_reference("at the main dot RS!", "at ");
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->reference, "@main.rs");
    EXPECT_EQ(ref->span_length, std::string_view("at the main dot RS").size());
    EXPECT_FALSE(build_file_reference("main dot rs", "at "));
    EXPECT_FALSE(build_file_reference("at  dot rs", "at "));
    EXPECT_FALSE(build_file_reference("at x dot ", "at "));
}

// The rules read plainly (each phrase looked for again, each reference replaced in place), to check
// the one-pass rewriting against on many mixed texts.
std::string plain_rewrite_all(std::string text, std::string_view phrase, bool whole_word) {
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    std::size_t from = 0;
    while (true) {
        std::size_t at = lower(text).find(phrase, from);
        while (at != std::string::npos && whole_word && at > 0 &&
               std::isalnum(static_cast<unsigned char>(text[at - 1]))) {
            at = lower(text).find(phrase, at + 1);
        }
        if (at == std::string::npos) return text;
        if (auto ref = build_file_reference(std::string_view(text).substr(at), phrase)) {
            text.replace(at, ref->span_length, ref->reference);
            from = at + ref->reference.size();
        } else {
            from = at + phrase.size();
        }
    }
}

std::string plain_format(std::string text) {
    auto lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t at = lower.find("at file ");
    while (at != std::string::npos && at > 0 &&
           std::isalnum(static_cast<unsigned char>(text[at - 1])))
        at = lower.find("at file ", at + 1);
    if (at != std::string::npos) {
        if (auto ref = build_file_reference(std::string_view(text).substr(at), "at file "))
            text.replace(at, ref->span_length, ref->reference);
    }
    return plain_rewrite_all(plain_rewrite_all(text, "at ", true), "@ ", false);
}

TEST(FileReferences, OnePassMatchesThePlainRulesOnMixedTexts) {
    // ASCII words only, so the plain reading's byte-wise letter test is the rules' own.
    const std::vector<std::string> words = {"at",
                                            "At",
                                            "file",
                                            "dot",
                                            "DOT",
                                            "@",
                                            "x",
                                            "main",
                                            "rs",
                                            "Json",
                                            "that",
                                            "cat",
                                            "verylongextension",
                                            ".",
                                            ",",
                                            "a1",
                                            "",
                                            "  "};
    std::mt19937 random(31);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 14);
        for (int i = 0; i < count; ++i) {
            text += words[random() % words.size()];
            if (random() % 5) text += ' ';
        }
        ASSERT_EQ(format_file_references(text), plain_format(text)) << "text: \"" << text << "\"";
    }
}

// Long texts cost in proportion to their length: a text of a few hundred thousand phrases is done
// in moments, where searching the rest of the text again for every phrase took minutes.
TEST(FileReferences, LongTextsStayCheap) {
    std::string many_references;
    std::string expected;
    while (many_references.size() < 2'000'000) {
        many_references +=
            "please look at main dot rs and at file Config dot json, then @ lib dot c. ";
        expected += "please look @main.rs and @Config.json, then @lib.c. ";
    }
    std::string far_dot;  // every phrase reaches the same " dot ", whose extension is too long
    for (int i = 0; i < 200'000; ++i) far_dot += "at ";
    far_dot += "x dot verylongextension";
    std::string long_name;  // every phrase reaches the same long file name
    for (int i = 0; i < 100'000; ++i) long_name += "at ";
    long_name += std::string(300'000, 'y') + " dot abcdefghijk";

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(format_file_references(many_references), expected);
    EXPECT_EQ(format_file_references(far_dot), far_dot);
    EXPECT_EQ(format_file_references(long_name), long_name);
    // Milliseconds here; a bound far above them, and far below what repeated searching costs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace zonvo
