// The settings window's data pages in headless chromium against the real app's loopback door, on
// the app's real encrypted database: the dictionary, snippets and custom commands edited as a user
// would, a backup exported and imported into a fresh profile (whose minibar then holds the imported
// hotkey), and a dictation made through the pipeline's fakes turning up in the history.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "dictation_checks.h"
#include "scenario.h"

namespace zonvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path e2e_app() {
    return fs::path(std::getenv("ZONVO_E2E_APP"));
}

const std::string kImportedHotkey = "Alt+Shift+K";

class BrowserUserData : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(run_quietly({(source_folder() / "tests/e2e/install-deps.sh").string()}), 0)
            << "e2e packages missing";
    }

    // A profile that finished onboarding; the app starts on it with its loopback door.
    static std::unique_ptr<DictationRig> start(Json settings,
                                               const std::vector<std::string>& events = {}) {
        auto rig = std::make_unique<DictationRig>();
        rig->seed_settings(settings);
        rig->start_app({e2e_app().string()}, events);
        return rig;
    }
};

Json read_json_file(const fs::path& path) {
    std::ifstream in(path);
    auto parsed = parse_json_strict(std::string(std::istreambuf_iterator<char>(in), {}));
    return parsed ? *parsed : Json();
}

TEST_F(BrowserUserData, PersonalDataIsEditedExportedAndRestoredIntoAFreshProfile) {
    fs::path backup;
    {
        auto rig = start(Json{{"onboarding_complete", true}});
        // The settings the backup carries, as the hotkey and recording pages would store them.
        ASSERT_TRUE(rig->client().invoke("set_hotkey", Json{{"hotkey", kImportedHotkey}}));
        ASSERT_TRUE(rig->client().invoke("set_recording_mode", Json{{"mode", "Toggle"}}));
        Scenario pages("pages", rig->token_file(), user_data_artifacts("edit"));
        ASSERT_EQ(pages.finish(180s), 0) << pages.log() << "\napp log:\n" << rig->app_log();
        auto saved = pages.records("saved");
        ASSERT_EQ(saved.size(), 1u);
        backup = saved[0]["path"].get<std::string>();
    }

    Json document = read_json_file(backup);
    ASSERT_TRUE(document.is_object()) << "the backup is not JSON: " << backup;
    EXPECT_EQ(document["version"], "1.0");
    EXPECT_EQ(document["settings"]["hotkey"], kImportedHotkey);
    EXPECT_EQ(document["settings"]["recording_mode"], "Toggle");
    EXPECT_EQ(document["dictionary"].size(), 2u);
    EXPECT_EQ(document["snippets"].size(), 2u);

    auto rig = start(Json{{"onboarding_complete", true}});
    Scenario restore("import", rig->token_file(), user_data_artifacts("restore"), backup.string());
    ASSERT_EQ(restore.finish(120s), 0) << restore.log() << "\napp log:\n" << rig->app_log();

    auto words = rig->client().invoke("get_dictionary_entries");
    ASSERT_TRUE(words) << words.error();
    std::vector<std::string> restored;
    for (const auto& entry : *words) restored.push_back(entry["word"].get<std::string>());
    EXPECT_EQ(restored, (std::vector<std::string>{"Anthropic", "Kubernetes"}));
    auto snippets = rig->client().invoke("get_snippets");
    ASSERT_TRUE(snippets) << snippets.error();
    EXPECT_EQ(snippets->size(), 2u);

    // The minibar took the imported hotkey at once, without a restart, and let the old one go.
    EXPECT_TRUE(rig->wait_for_shortcut(kImportedHotkey, 10s));
    auto old =
        rig->client().invoke("plugin:global-shortcut|is_registered", Json{{"shortcut", kHotkey}});
    ASSERT_TRUE(old) << old.error();
    EXPECT_EQ(*old, false);
    auto mode = rig->client().invoke("get_recording_mode");
    ASSERT_TRUE(mode) << mode.error();
    EXPECT_EQ(*mode, "Toggle");
}

TEST_F(BrowserUserData, ADictationTurnsUpInTheHistoryAndIsCopiedDeletedAndCleared) {
    auto rig = start(dictation_settings("PushToTalk"));
    Scenario history("history", rig->token_file(), user_data_artifacts());
    ASSERT_TRUE(history.wait_for("ready", 60s)) << history.log();
    ASSERT_TRUE(rig->wait_for_shortcut(kHotkey, 30s)) << "the minibar did not register its hotkey";

    auto key = [&](const char* state) {
        auto r = rig->client().invoke("test_shortcut_event",
                                      Json{{"shortcut", kHotkey}, {"state", state}});
        ASSERT_TRUE(r) << r.error();
    };
    key("Pressed");
    ASSERT_TRUE(rig->microphone().wait_for_reader(10s)) << "nothing records the microphone";
    rig->microphone().feed(rig->speech());
    key("Released");
    ASSERT_EQ(history.finish(120s), 0) << history.log() << "\napp log:\n" << rig->app_log();
}

}  // namespace
}  // namespace zonvo::testing
