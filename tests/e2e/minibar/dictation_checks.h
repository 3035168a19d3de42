#pragma once
// What every end-to-end dictation is set up with and must leave behind, whichever window shows the
// minibar page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dictation_rig.h"

namespace zonvo::testing {

inline const std::string kHotkey = "CommandOrControl+`";

inline std::filesystem::path source_dir() { return std::filesystem::path(std::getenv("ZONVO_SOURCE_DIR")); }

// Pictures and logs of a test stay in the build folder for a look after the run.
inline std::filesystem::path artifacts() {
    auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path dir = std::filesystem::path(std::getenv("ZONVO_BINARY_DIR")) / "test-artifacts" /
                                "minibar-e2e" / (std::string(test->test_suite_name()) + "." + test->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// A user who finished onboarding and dictates through Groq with the language-model clean-up.
inline Json dictation_settings(const std::string& recording_mode, const std::string& transcription_mode = "CloudGroq") {
    return Json{{"onboarding_complete", true},
                {"recording_mode", recording_mode},
                {"transcription_mode", transcription_mode},
                {"llm_processing", true},
                {"command_mode", true},
                {"smart_formatting", true},
                {"sound_enabled", true},
                // Left in the settings by an older version: start-up moves it into the credential store.
                {"api_key", "gsk_e2eTestKeyForTheFakeService0123456789"}};
}

// The paste, the broadcasts, the service calls and the history row of one finished dictation. A
// voice-activated dictation announces only its end, not its start.
inline void expect_delivered(DictationRig& rig, bool start_announced = true) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(rig.window().wait_for_pastes(1, 30s)) << "no text arrived in the test window";
    EXPECT_EQ(rig.window().pastes(), std::vector<std::string>{rig.script().cleaned});

    ASSERT_TRUE(rig.client().wait_for("recording-state-changed", 5s,
                                      [](const Json& p) { return p.value("isRecording", true) == false; }));
    auto changes = rig.client().events("recording-state-changed");
    ASSERT_EQ(changes.size(), start_announced ? 2u : 1u);
    if (start_announced) {
        EXPECT_EQ(changes[0].payload, (Json{{"isRecording", true}}));
    }
    const Json& result = changes.back().payload["result"];
    EXPECT_EQ(result["text"], rig.script().cleaned);
    EXPECT_EQ(result["success"], true);
    EXPECT_EQ(result["should_inject"], true);
    EXPECT_EQ(result["was_command"], false);
    EXPECT_TRUE(rig.client().wait_for("history-updated", 5s));
    EXPECT_EQ(rig.transcriptions(), 1u);

    auto history = rig.client().invoke("get_history_entries", Json{{"limit", 5}});
    ASSERT_TRUE(history) << history.error();
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ((*history)[0]["processed_text"], rig.script().cleaned);
}

}  // namespace zonvo::testing
