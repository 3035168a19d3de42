/*
 * Table-driven checks of hotkey validation and of the conversions between modes and their texts.
 * Each test walks a local array of cases and streams the input into the failure message, so a
 * failing row can be told from its neighbours. Validation is held to its exact error texts, while
 * the mode readers differ in how they take an unknown text: some fall back to a mode, one yields
 * no value.
 */
#include <gtest/gtest.h>

#include "core/hotkey.h"
#include "core/modes.h"

namespace zonvo {
namespace {

// Several rows fix the order of the checks. "Hyper+F13" has a bad modifier and a bad key, and the
// modifier is the one reported. The row built from 100 characters is "Alt+" and 96 letters, so it
// passes the length check and fails on its key, while 101 characters fail on length. Splitting
// "Control++Shift+A" at each plus leaves an empty part between the first two, reported as an empty
// modifier.
TEST(ValidateHotkey, AcceptsAndRefusesAsTheRulesSay) {
    struct Case {
        std::string hotkey;
        std::string error;  // empty: accepted
    } cases[] = {
        {"Control+Alt+Shift+Super+A", ""},
        {"Alt+Space", ""},
        {"F5", ""},
        {"ctrl + shift + a", ""},
        {"Shift+Shift+`", ""},
        {"Command+/", ""},
        {"Meta+\\", ""},
        {"\u00A0Alt\u2003+Tab", ""},  // Unicode blanks are trimmed too
        {std::string(100, 'a').replace(0, 4, "Alt+"), "Invalid key: " + std::string(96, 'a')},
        {std::string(101, 'a'), "Hotkey string too long"},
        {"", "Invalid key: "},
        {"Control+Shift+", "Invalid key: "},
        {"Control++Shift+A", "Invalid modifier: "},
        {"Control+ArrowUp", "Invalid key: ArrowUp"},
        {"Alt+F13", "Invalid key: F13"},
        {"Hyper+A", "Invalid modifier: Hyper"},
        {"Hyper+F13", "Invalid modifier: Hyper"},
        {" Foo +A", "Invalid modifier: Foo"},
        {"CommandOrControl+`", "Invalid modifier: CommandOrControl"},  // the default itself is refused
        {"Alt+!", "Invalid key: !"},
        {"Alt+Num0", "Invalid key: Num0"},
    };
    for (const auto& c : cases) {
        auto result = validate_hotkey(c.hotkey);
        if (c.error.empty()) {
            // The message asks for the error text only when there is one, since a successful
            // result holds none.
            EXPECT_TRUE(result.has_value()) << c.hotkey << " -> " << (result ? "" : result.error());
        } else {
            // This has to be an assertion that ends the test: the next line reads the error, which
            // exists only on a refused hotkey.
            ASSERT_FALSE(result.has_value()) << c.hotkey;
            EXPECT_EQ(result.error(), c.error) << c.hotkey;
        }
    }
}

// Reading and writing are not exact inverses here: "CloudOpenAI" is read as CloudDeepgram, so it
// would be written back as "CloudDeepgram". Matching is by exact case, and an unknown text means
// Local.
TEST(ModeTexts, TranscriptionModeFromText) {
    struct Case {
        const char* text;
        TranscriptionMode mode;
    } cases[] = {
        {"CloudGroq", TranscriptionMode::CloudGroq},
        {"CloudDeepgram", TranscriptionMode::CloudDeepgram},
        {"CloudOpenAI", TranscriptionMode::CloudDeepgram},
        {"Local", TranscriptionMode::Local},
        {"", TranscriptionMode::Local},
        {"cloudgroq", TranscriptionMode::Local},
        {"CLOUDDEEPGRAM", TranscriptionMode::Local},
        {"anything", TranscriptionMode::Local},
    };
    for (const auto& c : cases) EXPECT_EQ(transcription_mode_from_text(c.text), c.mode) << c.text;
    EXPECT_EQ(transcription_mode_text(TranscriptionMode::CloudDeepgram), "CloudDeepgram");
    EXPECT_EQ(transcription_mode_text(TranscriptionMode::Local), "Local");
    EXPECT_EQ(transcription_mode_text(TranscriptionMode::CloudGroq), "CloudGroq");
}

// The same text meets two rules. A stored "toggle" loads as PushToTalk, whereas the exact reader
// gives no value for it, so a caller can refuse it.
TEST(ModeTexts, RecordingModeLoadingAndSetterRules) {
    struct Case {
        const char* text;
        RecordingMode loaded;
        bool accepted_by_setter;
    } cases[] = {
        {"PushToTalk", RecordingMode::PushToTalk, true},
        {"Toggle", RecordingMode::Toggle, true},
        {"VoiceActivated", RecordingMode::VoiceActivated, true},
        {"toggle", RecordingMode::PushToTalk, false},
        {"", RecordingMode::PushToTalk, false},
        {"Voice Activated", RecordingMode::PushToTalk, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recording_mode_from_stored_text(c.text), c.loaded) << c.text;
        EXPECT_EQ(recording_mode_from_exact_text(c.text).has_value(), c.accepted_by_setter) << c.text;
    }
    // What the writer produces has to be accepted by the strict reader, or a saved mode could not
    // be set again.
    for (auto m : {RecordingMode::PushToTalk, RecordingMode::Toggle, RecordingMode::VoiceActivated}) {
        EXPECT_EQ(recording_mode_from_exact_text(recording_mode_text(m)), m);
    }
}

}  // namespace
}  // namespace zonvo
