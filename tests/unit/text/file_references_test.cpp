#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zonvo
