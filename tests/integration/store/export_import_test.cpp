// Export and import through the command table over a real encrypted database.
#include <regex>

#include "store/database.h"
#include "store_fixture.h"

namespace zonvo::testing {
namespace {

class ExportImportTest : public StoreTest {
  protected:
    Json stored_hotkey() {
        auto hotkey = (*settings_store(app_))->get("hotkey");
        return hotkey ? *hotkey : Json("none");
    }
    ExportImportTest() {
        auto created = initialize_database(app_);
        EXPECT_TRUE(created.has_value()) << (created ? "" : created.error().text);
    }
    Json import(const Json& document, bool include_settings) {
        return ok("import_data",
                  {{"jsonData", document.dump(2)}, {"includeSettings", include_settings}});
    }
    static Json result(int dict_in, int dict_skip, int snip_in, int snip_skip, bool settings) {
        Json out = Json::object();
        out["dictionary_imported"] = dict_in;
        out["dictionary_skipped"] = dict_skip;
        out["snippets_imported"] = snip_in;
        out["snippets_skipped"] = snip_skip;
        out["settings_imported"] = settings;
        return out;
    }
    static Json document(Json settings, Json dictionary, Json snippets) {
        Json out = Json::object();
        out["version"] = "1.0";
        out["exported_at"] = "2024-01-01T00:00:00+00:00";
        out["settings"] = std::move(settings);
        out["dictionary"] = std::move(dictionary);
        out["snippets"] = std::move(snippets);
        return out;
    }
    static Json settings(const std::string& mode = "VoiceActivated") {
        Json out = Json::object();
        out["hotkey"] = "Ctrl+Shift+D";
        out["llm_processing"] = false;
        out["command_mode"] = false;
        out["recording_mode"] = mode;
        out["smart_formatting"] = false;
        return out;
    }
};

TEST_F(ExportImportTest, AnEmptyExportHasTheDocumentShape) {
    std::string text = ok("export_all_data").get<std::string>();
    EXPECT_NE(text.find("\"dictionary\": [],\n  \"snippets\": []\n}"), std::string::npos) << text;
    EXPECT_NE(text.back(), '\n');
    Json doc = Json::parse(text);
    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "exported_at", "settings", "dictionary",
                                              "snippets"}));
    EXPECT_EQ(doc["version"], "1.0");
    EXPECT_TRUE(std::regex_match(
        doc["exported_at"].get<std::string>(),
        std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << doc["exported_at"];
    EXPECT_EQ(doc["settings"],
              Json::parse(
                  R"({"hotkey":"CommandOrControl+`","llm_processing":true,)"
                  R"("command_mode":true,"recording_mode":"PushToTalk","smart_formatting":true})"));
    // The document exported with no hotkey stored imports without error.
    EXPECT_EQ(ok("import_data", {{"jsonData", text}, {"includeSettings", true}}),
              result(0, 0, 0, 0, true));
}

TEST_F(ExportImportTest, ExportCarriesTheSettingsAndEntriesInOrder) {
    (*settings_store(app_))->set("hotkey", "Alt+Space");
    app_.state().recording_mode.set(RecordingMode::Toggle);
    app_.state().llm_processing.set(false);
    ok("add_dictionary_entry", {{"entry", {{"word", "zeta"}, {"category", "General"}}}});
    ok("add_dictionary_entry",
       {{"entry", {{"word", "Alpha"}, {"category", "People"}, {"pronunciation", "al fa"}}}});
    ok("add_snippet", {{"snippet", {{"trigger", "sig"}, {"output", "Best"}}}});
    Json doc = Json::parse(ok("export_all_data").get<std::string>());
    EXPECT_EQ(doc["settings"]["hotkey"], "Alt+Space");
    EXPECT_EQ(doc["settings"]["recording_mode"], "Toggle");
    EXPECT_EQ(doc["settings"]["llm_processing"], false);
    ASSERT_EQ(doc["dictionary"].size(), 2u);
    EXPECT_EQ(doc["dictionary"][0]["word"], "zeta");
    EXPECT_EQ(doc["dictionary"][1]["pronunciation"], "al fa");
    EXPECT_EQ(doc["snippets"][0]["description"], "");

    // A stored hotkey that is not text is exported as the default.
    auto store = settings_store(app_);
    ASSERT_TRUE(store.has_value());
    (*store)->set("hotkey", 5);
    EXPECT_EQ(Json::parse(ok("export_all_data").get<std::string>())["settings"]["hotkey"],
              "CommandOrControl+`");
}

TEST_F(ExportImportTest, ImportInsertsCountsSkipsAndAppliesSettingsOnlyWhenAsked) {
    Json doc = document(
        settings(),
        Json::array({{{"word", "one"}, {"category", "A"}},
                     {{"word", "one"}, {"category", "B"}},
                     {{"id", 77}, {"word", "two"}, {"category", "A"}, {"created_at", "long ago"}}}),
        Json::array({{{"trigger", "t"}, {"output", "o"}}}));
    EXPECT_EQ(import(doc, false), result(2, 1, 1, 0, false));
    EXPECT_EQ(stored_hotkey(), "none") << "settings are not written when not asked";
    EXPECT_EQ(app_.state().recording_mode.get(), RecordingMode::PushToTalk);
    Json rows = ok("get_dictionary_entries");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[1]["id"], 77) << "rows get new ids";
    EXPECT_NE(rows[1]["created_at"], "long ago");

    EXPECT_EQ(import(doc, true), result(0, 3, 0, 1, true)) << "a second import skips everything";
    EXPECT_EQ(stored_hotkey(), "Ctrl+Shift+D");
    AppState& s = app_.state();
    EXPECT_EQ(s.recording_mode.get(), RecordingMode::VoiceActivated);
    EXPECT_FALSE(s.llm_processing.get());
    EXPECT_FALSE(s.command_mode.get());
    EXPECT_FALSE(s.smart_formatting.get());
    std::ifstream in(data_dir() / "settings.json");
    Json file = Json::parse(in);
    EXPECT_EQ(file["recording_mode"], "VoiceActivated");
    EXPECT_EQ(file["command_mode"], false);
}

TEST_F(ExportImportTest, ARefusedDocumentWritesNothing) {
    Json doc = document(settings("toggle"), Json::array({{{"word", "w"}, {"category", "c"}}}),
                        Json::array());
    EXPECT_EQ(error("import_data", {{"jsonData", doc.dump()}, {"includeSettings", false}}),
              "Invalid recording mode: toggle");
    EXPECT_EQ(error("import_data", {{"jsonData", "{"}, {"includeSettings", false}}).substr(0, 21),
              "Invalid import file: ");
    EXPECT_EQ(error("import_data", {{"jsonData", doc.dump()}}),
              "invalid args `includeSettings` for command `import_data`: command import_data "
              "missing required key "
              "includeSettings");
    EXPECT_EQ(ok("get_dictionary_entries"), Json::array());
}

TEST_F(ExportImportTest, AnUnopenableDatabaseFailsTheImportAndTheExport) {
    credentials_->set_locked(true);
    Json doc =
        document(settings(), Json::array({{{"word", "w"}, {"category", "c"}}}), Json::array());
    const std::string locked =
        "Invalid parameter name: Failed to retrieve credential: The keyring is locked";
    EXPECT_EQ(error("import_data", {{"jsonData", doc.dump()}, {"includeSettings", true}}), locked);
    EXPECT_EQ(error("export_all_data"), locked);
    credentials_->set_locked(false);
    EXPECT_EQ(ok("get_dictionary_entries"), Json::array());
    EXPECT_EQ(stored_hotkey(), "none") << "no setting was applied";
}

}  // namespace
}  // namespace zonvo::testing
