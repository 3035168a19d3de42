/*
 * Runs inject_text against a fake clipboard and a recording key sender, so the tests need no
 * desktop. The expected path is to read the old clipboard, set the filtered text, send Control+V,
 * then set the old contents again, or clear when none were read. The fakes log clipboard calls and
 * key events in separate lists, and each test compares those lists exactly. Failures are injected
 * through fields of the fakes, to show that an error on the way still leaves the clipboard
 * restored and Control up.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_desktop.h"
#include "text/text_injection.h"

namespace zonvo {
namespace {

using testing::FakeClipboard;
using testing::RecordingKeySender;

// The first two waits are zero so that the tests do not sleep.
constexpr InjectionTiming kFast{std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                                std::chrono::milliseconds(10)};

ClipboardContents image_and_text() {
    ClipboardContents c;
    // The length 10 is given because the data holds a NUL as its ninth byte; built from the bare
    // literal, the string would end after 8 bytes.
    c.formats.push_back({"image/png", "image/png", 8, std::string("\x89PNG\r\n\x1a\n\0\1", 10)});
    c.formats.push_back({"UTF8_STRING", "UTF8_STRING", 8, "caption"});
    return c;
}

TEST(InjectionFilter, DropsControlCharactersOnly) {
    // U+009F is dropped while U+00A0 stays, which fixes the upper edge of the second control
    // range. Strings with an embedded NUL need their explicit length. The lone lead byte \xC3 is
    // cut-off UTF-8 and becomes U+FFFD instead of vanishing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\tb\nc\rd", "a\tb\nc\rd"},
        {std::string("a\x07z\x1b\x7f", 5), "az"},
        {"x\u0085y\u009Fz\u0080", "xyz"},
        {"\u00A0nbsp \u00FF \u20AC \U0001F600", "\u00A0nbsp \u00FF \u20AC \U0001F600"},
        {std::string("nul\0in", 6), "nulin"},
        {"bad\xC3", "bad\uFFFD"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(filter_injection_text(input), expected);
}

TEST(Injection, PastesAndPutsTheWholeClipboardBack) {
    FakeClipboard clipboard;
    clipboard.contents = image_and_text();
    RecordingKeySender keys;
    ASSERT_TRUE(inject_text(clipboard, keys, "hello\x07 world", kFast));

    ASSERT_EQ(clipboard.sets.size(), 2u);
    EXPECT_EQ(clipboard.sets[0].text, "hello world");
    EXPECT_TRUE(clipboard.sets[0].formats.empty());
    // The second set is the restore; an extra read or a clear here would fail the comparison.
    EXPECT_EQ(clipboard.calls, (std::vector<std::string>{"read", "set", "set"}));
    EXPECT_EQ(clipboard.contents.formats.size(), 2u);
    EXPECT_EQ(clipboard.contents.formats[0].data, image_and_text().formats[0].data);
    EXPECT_FALSE(clipboard.contents.text);

    const Key ctrl = Key::control();
    const Key v = Key::typing(U'v');
    // Control goes down first and comes up last, so that V is pressed and released while it is
    // held.
    EXPECT_EQ(keys.events, (std::vector<RecordingKeySender::Event>{{true, ctrl}, {true, v}, {false, v}, {false, ctrl}}));
}

// With nothing to put back, the restore is a clear and not a set of empty contents.
TEST(Injection, EmptyClipboardEndsEmpty) {
    FakeClipboard clipboard;
    RecordingKeySender keys;
    ASSERT_TRUE(inject_text(clipboard, keys, "x", kFast));
    EXPECT_EQ(clipboard.calls, (std::vector<std::string>{"read", "set", "clear"}));
    EXPECT_TRUE(clipboard.contents.empty());
}

// A failed read counts as an empty clipboard: the text is still pasted and success is returned,
// but the end state is cleared because the old contents are unknown.
TEST(Injection, UnreadableClipboardIsNoError) {
    FakeClipboard clipboard;
    clipboard.fail_read = "owner did not answer";
    RecordingKeySender keys;
    ASSERT_TRUE(inject_text(clipboard, keys, "x", kFast));
    EXPECT_EQ(clipboard.calls.back(), "clear");
}

TEST(Injection, KeyFailureStillRestoresAndReleasesControl) {
    // A paste is four events, so failing indexes 0 to 3 cover Control down, V down, V up and
    // Control up.
    for (std::size_t failing = 0; failing < 4; ++failing) {
        FakeClipboard clipboard;
        clipboard.contents = image_and_text();
        RecordingKeySender keys;
        keys.fail_at = failing;
        keys.failure = "BadValue";
        auto result = inject_text(clipboard, keys, "secret dictation", kFast);
        ASSERT_FALSE(result) << failing;
        EXPECT_EQ(result.error(), "Key error: BadValue");
        // The restoring set must happen in each of the four runs, or the dictated text would stay
        // on the clipboard after an error.
        EXPECT_EQ(clipboard.calls, (std::vector<std::string>{"read", "set", "set"})) << failing;
        EXPECT_EQ(clipboard.contents.formats.size(), 2u) << failing;
        EXPECT_FALSE(clipboard.contents.text) << failing;
        EXPECT_TRUE(keys.held().empty()) << "Control left down when event " << failing << " failed";
        EXPECT_EQ(keys.uses_begun, 1) << failing;
        EXPECT_EQ(keys.uses_ended.size(), 1u) << "the use of the keyboard never ended, event " << failing;
    }
}

TEST(Injection, RefusalsAndNothingToDo) {
    FakeClipboard clipboard;
    clipboard.contents = image_and_text();
    RecordingKeySender keys;

    // The limit applies to the bytes before filtering: these 100001 control characters would
    // filter down to nothing, yet they are refused.
    auto too_long = inject_text(clipboard, keys, std::string(100001, '\x07'), kFast);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), "Text too long for injection: 100001 bytes (max 100000)");

    EXPECT_TRUE(inject_text(clipboard, keys, "", kFast));
    EXPECT_TRUE(inject_text(clipboard, keys, "\x07", kFast));
    // Must stand before the 100000-byte call below, which shares these fakes and fills both lists.
    // Up to here neither the refusal nor the two empty texts may have touched anything, not even
    // with a read.
    EXPECT_TRUE(clipboard.calls.empty());
    EXPECT_TRUE(keys.events.empty());

    EXPECT_TRUE(inject_text(clipboard, keys, std::string(100000, 'a'), kFast));
    EXPECT_EQ(clipboard.sets.front().text->size(), 100000u);
}

// If the text never reached the clipboard, a Control+V would paste whatever was there before, so
// the key events must stay empty.
TEST(Injection, ClipboardSetFailureSendsNoKeys) {
    FakeClipboard clipboard;
    clipboard.fail_set = "another client kept the clipboard";
    RecordingKeySender keys;
    auto result = inject_text(clipboard, keys, "x", kFast);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to set clipboard: another client kept the clipboard");
    EXPECT_TRUE(keys.events.empty());
}

}  // namespace
}  // namespace zonvo
