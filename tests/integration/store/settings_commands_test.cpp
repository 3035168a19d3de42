// The settings and API-key commands: AppState, the settings file, the credential store (the
// in-memory double) and the start-at-login entry, all in a temporary home.
#include "platform/xdg_autostart.h"
#include "transcription/service_endpoints.h"
#include "store_fixture.h"

namespace zonvo::testing {
namespace {

// Drives the settings and key commands through the dispatcher and checks a change where it can
// land: the reply, the AppState member, and the JSON file or credential account behind it. Setters
// carry a value into memory and storage, while load_settings carries stored values back into
// AppState. A test that seeds the file or an account therefore does so before the first command
// that reads it. ok() and error() wait for the reply, so the next line can inspect state directly.
// Several tests make storage fail on purpose and show which half of a change survives.
Json read_json_file(const fs::path& path) {
    std::ifstream in(path);
    // An absent file becomes null JSON; looking up a key in it gives null, so the caller's
    // comparison fails instead of the read.
    if (!in) return Json();
    // With exceptions turned off, text that does not parse comes back as a discarded value.
    return Json::parse(in, nullptr, false);
}

// Both lookups go straight to storage, past the commands, so a test can tell what was persisted
// from what a getter replies.
class SettingsCommandsTest : public StoreTest {
  protected:
    // Built from home_ on each call, so the path follows when a test swaps in a new home.
    fs::path settings_file() const { return data_dir() / "settings.json"; }
    // A settings file as an earlier version left it, in place before the store first opens it.
    void write_settings(const Json& values) {
        // An ofstream does not create folders, and the data folder may not exist before the store
        // has been opened.
        fs::create_directories(data_dir());
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // any command can read the file.
        std::ofstream(settings_file()) << values.dump();
    }
    // An empty optional means the account has no entry, which is how a removed key looks.
    std::optional<std::string> account(const char* name) {
        return credentials_->peek("smhhw-stnqq", name);
    }
};

TEST_F(SettingsCommandsTest, AFirstStartReadsTheDefaults) {
    EXPECT_EQ(ok("load_settings"), nullptr);
    EXPECT_EQ(ok("get_hotkey"), "CommandOrControl+`");
    EXPECT_EQ(ok("get_sound_enabled"), true);
    EXPECT_EQ(ok("get_onboarding_complete"), false);
    EXPECT_EQ(ok("get_local_model_mode"), "speed");
    EXPECT_EQ(ok("get_llm_processing"), true);
    EXPECT_EQ(ok("get_smart_formatting"), true);
    EXPECT_EQ(ok("get_privacy_mode"), false);
    EXPECT_EQ(ok("get_recording_mode"), "PushToTalk");
    EXPECT_EQ(ok("get_transcription_mode"), "CloudGroq");
    EXPECT_EQ(ok("get_streaming_enabled"), false);
    // Each row is an id, a label and a flag, false for the local mode and true for the two cloud
    // modes. Arrays compare by position, so the order counts too. CloudOpenAI is not offered here
    // although set_transcription_mode accepts it.
    EXPECT_EQ(
        ok("get_transcription_modes"),
        Json::parse(R"J([["Local","Local (Private)",false],["CloudGroq","Groq (Fast)",true],)J"
                    R"J(["CloudDeepgram","Deepgram (Streaming)",true]])J"));
}

// The mode setters save the text as received, while AppState holds the parsed mode. For
// transcription the two can differ: "CloudOpenAI" stays in the file but reads back as
// CloudDeepgram, and "cloudgroq", which has the wrong case, reads back as Local.
TEST_F(SettingsCommandsTest, SettersWriteTheMemberAndTheFileAtOnce) {
    struct Case {
        const char* setter;
        Json args;
        const char* key;
        // Kept apart from read_back because the file may hold a text that the getter maps to
        // another mode.
        Json stored;
        const char* getter;
        Json read_back;
    } cases[] = {
        {"set_llm_processing",
         {{"enabled", false}},
         "llm_processing",
         false,
         "get_llm_processing",
         false},
        {"set_smart_formatting",
         {{"enabled", false}},
         "smart_formatting",
         false,
         "get_smart_formatting",
         false},
        {"set_privacy_mode", {{"enabled", true}}, "privacy_mode", true, "get_privacy_mode", true},
        {"set_recording_mode",
         {{"mode", "Toggle"}},
         "recording_mode",
         "Toggle",
         "get_recording_mode",
         "Toggle"},
        {"set_recording_mode",
         {{"mode", "VoiceActivated"}},
         "recording_mode",
         "VoiceActivated",
         "get_recording_mode",
         "VoiceActivated"},
        {"set_transcription_mode",
         {{"mode", "CloudOpenAI"}},
         "transcription_mode",
         "CloudOpenAI",
         "get_transcription_mode",
         "CloudDeepgram"},
        {"set_transcription_mode",
         {{"mode", "cloudgroq"}},
         "transcription_mode",
         "cloudgroq",
         "get_transcription_mode",
         "Local"},
        {"set_transcription_mode",
         {{"mode", "CloudGroq"}},
         "transcription_mode",
         "CloudGroq",
         "get_transcription_mode",
         "CloudGroq"},
        {"set_hotkey",
         {{"hotkey", " Ctrl + F5"}},
         "hotkey",
         " Ctrl + F5",
         "get_hotkey",
         " Ctrl + F5"},
        {"set_onboarding_complete",
         {{"complete", true}},
         "onboarding_complete",
         true,
         "get_onboarding_complete",
         true},
        {"set_sound_enabled",
         {{"enabled", false}},
         "sound_enabled",
         false,
         "get_sound_enabled",
         false},
        {"set_local_model_mode",
         {{"mode", "Quality"}},
         "local_model_mode",
         "Quality",
         "get_local_model_mode",
         "Quality"},
    };
    // The rows share one store and run in order, so a row starts from what the rows before it left
    // behind.
    for (const auto& c : cases) {
        EXPECT_EQ(ok(c.setter, c.args), nullptr) << c.setter;
        // The file is read again right after the reply, so a save that was delayed or batched
        // would fail here.
        EXPECT_EQ(read_json_file(settings_file())[c.key], c.stored) << c.setter << " saves at once";
        EXPECT_EQ(ok(c.getter), c.read_back) << c.getter;
    }
    // The streaming answer follows the transcription mode: false under the default CloudGroq, true
    // under CloudDeepgram.
    ok("set_transcription_mode", {{"mode", "CloudDeepgram"}});
    EXPECT_EQ(ok("get_streaming_enabled"), true);
}

TEST_F(SettingsCommandsTest, RefusedValuesChangeNothing) {
    // Both values are moved off their defaults first, so a refusal that reset them to the default
    // would be noticed.
    ok("set_recording_mode", {{"mode", "VoiceActivated"}});
    ok("set_hotkey", {{"hotkey", "Alt+K"}});
    // Recording modes match by exact case, and an unknown one is an error. An unknown
    // transcription mode is accepted and read as Local instead.
    EXPECT_EQ(error("set_recording_mode", {{"mode", "toggle"}}), "Invalid recording mode: toggle");
    EXPECT_EQ(ok("get_recording_mode"), "VoiceActivated");
    EXPECT_EQ(read_json_file(settings_file())["recording_mode"], "VoiceActivated");
    // The message names the one part that was not recognised, not the whole combination.
    EXPECT_EQ(error("set_hotkey", {{"hotkey", "Ctrl+Banana"}}), "Invalid key: Banana");
    // Here the argument itself is absent, so the call is refused before there is a hotkey to
    // check.
    EXPECT_EQ(error("set_hotkey", Json::object()),
              "invalid args `hotkey` for command `set_hotkey`: command set_hotkey missing required "
              "key hotkey");
    EXPECT_EQ(ok("get_hotkey"), "Alt+K");
}

// A stored value counts when its type fits, even if it is empty. The text "no" is not a boolean,
// so sound stays at its default of true; the number 1 is not converted to true, so onboarding
// stays false.
TEST_F(SettingsCommandsTest, StoredValuesOfTheWrongTypeReadAsMissingButEmptyTextsStay) {
    write_settings({{"hotkey", ""},
                    {"local_model_mode", ""},
                    {"sound_enabled", "no"},
                    {"onboarding_complete", 1}});
    EXPECT_EQ(ok("get_hotkey"), "");
    EXPECT_EQ(ok("get_local_model_mode"), "");
    EXPECT_EQ(ok("get_sound_enabled"), true);
    EXPECT_EQ(ok("get_onboarding_complete"), false);
}

TEST_F(SettingsCommandsTest, AFailedSaveIsRepliedAndTheMemberKeepsItsNewValue) {
    EXPECT_EQ(ok("get_hotkey"), "CommandOrControl+`");  // the store is open now
    // A regular file in place of the folder makes the write fail even when the tests run as root,
    // whom permission bits would not stop.
    fs::remove_all(data_dir());
    fs::create_directories(data_dir().parent_path());
    {
        // The inner block closes the file before its presence is checked.
        std::ofstream blocker(data_dir());
        blocker << "a file where the folder belongs";
    }
    // Stops the test if the obstacle is not in place, since the save could then succeed and the
    // later checks would mislead.
    ASSERT_TRUE(fs::is_regular_file(data_dir()));
    std::string failed = error("set_llm_processing", {{"enabled", false}});
    // The prefix is enough, because the path that follows differs with every temporary home.
    EXPECT_TRUE(failed.starts_with("Failed to write ")) << failed;
    EXPECT_EQ(ok("get_llm_processing"), false);
    // llm_processing lives in AppState and sound_enabled in the settings store; both have to keep
    // the new value after the failed write.
    EXPECT_FALSE(error("set_sound_enabled", {{"enabled", false}}).empty());
    EXPECT_EQ(ok("get_sound_enabled"), false) << "the value stays in the store's memory";
}

TEST_F(SettingsCommandsTest, ChangingTheLocalModelModeAlwaysDropsTheCachedContext) {
    // The repeated "quality" covers setting the mode it already has, and "anything" a text that
    // names no known mode. The context has to go in all three cases.
    for (const char* mode : {"quality", "quality", "anything"}) {
        bool freed = false;
        // Only the handle matters here; the context is never touched.
        static int token = 0;
        // The test keeps no copy of the pointer, so the deleter runs, and sets freed, as soon as
        // the state lets go of it. It captures a local of this round by reference and so must run
        // before the round ends.
        app_.state().whisper_context.set(
            std::shared_ptr<WhisperContext>(reinterpret_cast<WhisperContext*>(&token),
                                            [&freed](WhisperContext*) { freed = true; }));
        // The tag already says Quality, so a matching model is no reason to keep the context.
        app_.state().whisper_context_model.set(LocalModel::Quality);
        EXPECT_EQ(ok("set_local_model_mode", {{"mode", mode}}), nullptr);
        EXPECT_TRUE(freed) << mode;
        EXPECT_EQ(app_.state().whisper_context.get(), nullptr);
        // Context and tag are cleared together; a tag left behind would claim a loaded model where
        // there is none.
        EXPECT_FALSE(app_.state().whisper_context_model.get().has_value());
    }
}

TEST_F(SettingsCommandsTest, StartAtLoginIsAnAutostartEntryThatStartsMinimized) {
    // Without an autostart object the command replies with an error rather than with false.
    EXPECT_EQ(error("get_autostart_enabled"), "Start at login is not available");
    // The space in the program path makes the quoting in the Exec line matter.
    XdgAutostart autostart("/opt/Zonvo App/zonvo", {"--minimized"});
    app_.autostart = &autostart;
    EXPECT_EQ(ok("get_autostart_enabled"), false);
    EXPECT_EQ(ok("set_autostart_enabled", {{"enabled", true}}), nullptr);
    EXPECT_EQ(ok("get_autostart_enabled"), true);
    fs::path entry = home_->root() / "config" / "autostart" / "com.zonvo.desktop.desktop";
    std::ifstream in(entry);
    std::stringstream text;
    text << in.rdbuf();
    // The path is quoted and the argument is not. The newline in the searched text also proves
    // that nothing follows --minimized.
    EXPECT_NE(text.str().find("Exec=\"/opt/Zonvo App/zonvo\" --minimized\n"), std::string::npos)
        << text.str();
    EXPECT_EQ(ok("set_autostart_enabled", {{"enabled", false}}), nullptr);
    EXPECT_EQ(ok("get_autostart_enabled"), false);
    // app_ outlives this test body but autostart does not, so the raw pointer is cleared before
    // the object is destroyed.
    app_.autostart = nullptr;
}

TEST_F(SettingsCommandsTest, AppVersionComesFromThePackageOrFallsBack) {
    app_.package.version = "1.0.45";
    EXPECT_EQ(ok("get_app_version"), "1.0.45");
    // The version is optional; once it is reset the command replies with a fixed text instead of
    // an error.
    app_.package.version.reset();
    EXPECT_EQ(ok("get_app_version"), "1.0.0");
}

TEST_F(SettingsCommandsTest, LoadSettingsCopiesStoredSettingsAndLeavesMissingOnesAlone) {
    // The default is true, so a load that filled in defaults for missing settings would flip this
    // back.
    app_.state().smart_formatting.set(false);
    // The file mixes usable values with a boolean written as text and a recording mode in the
    // wrong case; neither may make the load fail.
    write_settings({{"llm_processing", "false"},
                    {"command_mode", false},
                    {"recording_mode", "toggle"},
                    {"transcription_mode", "CloudOpenAI"},
                    {"privacy_mode", true}});
    credentials_->put("smhhw-stnqq", "groq_api_key", "gsk_from_the_keyring_0");
    // A failed read differs from an account without an entry: it must not wipe a key that is
    // already in memory.
    credentials_->fail_reads("deepgram_api_key", "daemon not running");
    app_.state().deepgram_api_key.set("kept");
    EXPECT_EQ(ok("load_settings"), nullptr);
    AppState& s = app_.state();
    EXPECT_TRUE(s.llm_processing.get()) << "a string is not a boolean";
    EXPECT_FALSE(s.command_mode.get());
    // "toggle" is not the accepted "Toggle", so the mode is PushToTalk.
    EXPECT_EQ(s.recording_mode.get(), RecordingMode::PushToTalk);
    EXPECT_FALSE(s.smart_formatting.get()) << "missing from the store: unchanged";
    EXPECT_EQ(s.transcription_mode.get(), TranscriptionMode::CloudDeepgram);
    EXPECT_TRUE(s.privacy_mode.get());
    EXPECT_EQ(s.groq_api_key.get(), "gsk_from_the_keyring_0");
    EXPECT_EQ(s.deepgram_api_key.get(), "kept") << "an unreadable account leaves the member";
    // Loading maps CloudOpenAI to CloudDeepgram in memory but does not write the mapped name back.
    EXPECT_EQ(read_json_file(settings_file())["transcription_mode"], "CloudOpenAI");
}

// On load, a text under api_key moves to the groq_api_key account and one under deepgram_api_key
// to the account of that name. Groq goes first, and a failed write there ends the move. An account
// that already holds a key wins over the file. If a Deepgram write fails after Groq moved, api_key
// leaves the file and deepgram_api_key stays for another try. An empty or non-text entry is
// dropped only along with a key that moved; alone it stays.
TEST_F(SettingsCommandsTest, LegacyKeysMoveIntoTheCredentialStore) {
    const std::string groq = "gsk_legacy_groq_key_000";
    const std::string deepgram = "legacy_deepgram_key_0000";
    struct Case {
        const char* name;
        Json legacy;
        // Seeds the Groq account before the load; nullopt leaves it without an entry.
        std::optional<std::string> groq_before;
        // Names the account whose reads fail, or nullptr for none; failing_write works the same
        // way for writes.
        const char* failing_read;
        const char* failing_write;
        std::optional<std::string> groq_after;
        std::optional<std::string> deepgram_after;
        std::vector<std::string> keys_left;  // legacy keys still in the file right after the call
    } cases[] = {
        {"both moved",
         {{"api_key", groq}, {"deepgram_api_key", deepgram}},
         std::nullopt,
         nullptr,
         nullptr,
         groq,
         deepgram,
         {}},
        {"an account that holds a key keeps it",
         {{"api_key", groq}},
         "gsk_already_there_000",
         nullptr,
         nullptr,
         "gsk_already_there_000",
         std::nullopt,
         {}},
        {"a failed Groq write stops before Deepgram",
         {{"api_key", groq}, {"deepgram_api_key", deepgram}},
         std::nullopt,
         nullptr,
         "groq_api_key",
         std::nullopt,
         std::nullopt,
         {"api_key", "deepgram_api_key"}},
        {"a failed Deepgram write keeps only its key",
         {{"api_key", groq}, {"deepgram_api_key", deepgram}},
         std::nullopt,
         nullptr,
         "deepgram_api_key",
         groq,
         std::nullopt,
         {"deepgram_api_key"}},
        {"an unreadable Deepgram account keeps its key",
         {{"api_key", groq}, {"deepgram_api_key", deepgram}},
         std::nullopt,
         "deepgram_api_key",
         nullptr,
         groq,
         std::nullopt,
         {"deepgram_api_key"}},
        {"empty legacy keys are left alone",
         {{"api_key", ""}, {"deepgram_api_key", ""}},
         std::nullopt,
         nullptr,
         nullptr,
         std::nullopt,
         std::nullopt,
         {"api_key", "deepgram_api_key"}},
        {"an empty key goes once another moved",
         {{"api_key", ""}, {"deepgram_api_key", deepgram}},
         std::nullopt,
         nullptr,
         nullptr,
         std::nullopt,
         deepgram,
         {}},
        {"a non-text key goes once another moved",
         {{"api_key", groq}, {"deepgram_api_key", 5}},
         std::nullopt,
         nullptr,
         nullptr,
         groq,
         std::nullopt,
         {}},
        {"a non-text key alone is no migration",
         {{"api_key", 5}},
         std::nullopt,
         nullptr,
         nullptr,
         std::nullopt,
         std::nullopt,
         {"api_key"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh start for each case: new home, new store service, new state.
        home_ = std::make_unique<TempHome>();
        settings_ = std::make_unique<SettingsService>(runtime_.get());
        // app_ holds a raw pointer to the service that was just replaced, so it is redirected
        // before any command runs.
        app_.settings = settings_.get();
        credentials_ = std::make_shared<InMemoryCredentialBackend>();
        // The installed backend is still the double of the previous case until this call.
        set_credential_backend(credentials_);
        app_.state().groq_api_key.set("");
        app_.state().deepgram_api_key.set("");
        if (c.groq_before) credentials_->put("smhhw-stnqq", "groq_api_key", *c.groq_before);
        if (c.failing_read) credentials_->fail_reads(c.failing_read, "read refused");
        if (c.failing_write) credentials_->fail_writes(c.failing_write, "write refused");
        Json file = c.legacy;
        // An unrelated setting shows that removing legacy keys leaves the rest of the file in
        // place.
        file["hotkey"] = "F9";
        write_settings(file);

        // The load succeeds even in the rows where a move fails; the failure shows in the accounts
        // and in the file.
        EXPECT_EQ(ok("load_settings"), nullptr);
        EXPECT_EQ(account("groq_api_key"), c.groq_after);
        EXPECT_EQ(account("deepgram_api_key"), c.deepgram_after);
        Json saved = read_json_file(settings_file());
        std::vector<std::string> left;
        // Checked in the same order as keys_left lists them, because vectors compare by position.
        for (const char* key : {"api_key", "deepgram_api_key"}) {
            if (saved.contains(key)) left.push_back(key);
        }
        EXPECT_EQ(left, c.keys_left);
        EXPECT_EQ(saved["hotkey"], "F9");
        // Loading still happens, from the accounts that can be read.
        EXPECT_EQ(app_.state().groq_api_key.get(), c.groq_after.value_or(""));
    }
}

// has_api_key answers whether a Groq dictation can start: always with an own key, without one
// only when the service's own endpoint (built in, or from ZONVO_SERVICE_BASE_URL) transcribes.
TEST_F(SettingsCommandsTest, GroqIsReadyWithAnOwnKeyOrTheServiceEndpoint) {
    const char* saved = std::getenv(kServiceBaseUrlVariable);
    // Copied into a string because setenv and unsetenv may invalidate the pointer getenv returned.
    const std::optional<std::string> previous =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    // With the variable gone, service_base_url() can report nothing but a built-in endpoint.
    unsetenv(kServiceBaseUrlVariable);
    // Ours is built without one; a build that has one answers true in every row.
    const bool built_in = service_base_url().has_value();
    struct Case {
        const char* endpoint;  // nullptr: the variable is not set
        bool own_key;
        bool ready;
    } cases[] = {
        {nullptr, false, built_in},
        {nullptr, true, true},
        {"https://127.0.0.1:9", false, true},
        {"https://127.0.0.1:9", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.endpoint ? c.endpoint : "no endpoint") +
                     (c.own_key ? ", own key" : ""));
        // The variable changes between rows of one running process, so the answer has to be worked
        // out anew for each call.
        if (c.endpoint)
            setenv(kServiceBaseUrlVariable, c.endpoint, 1);
        else
            unsetenv(kServiceBaseUrlVariable);
        app_.state().groq_api_key.set(c.own_key ? "gsk_" + std::string(20, 'k') : "");
        EXPECT_EQ(ok("has_api_key"), c.ready);
        // This answer depends on the key alone, whatever the endpoint.
        EXPECT_EQ(ok("has_own_groq_api_key"), c.own_key);
    }
    // The environment belongs to the whole process, so later tests must find it as it was.
    if (previous)
        setenv(kServiceBaseUrlVariable, previous->c_str(), 1);
    else
        unsetenv(kServiceBaseUrlVariable);
}

TEST_F(SettingsCommandsTest, ApiKeysTakeEffectAtOnceAndSurviveARestart) {
    EXPECT_EQ(ok("has_own_groq_api_key"), false);
    EXPECT_EQ(ok("has_deepgram_api_key"), false) << "Deepgram has no fallback without a key";

    // "gsk" is both too short and without the prefix; the reply shows that the prefix is checked
    // first.
    EXPECT_EQ(error("set_api_key", {{"key", "gsk"}}), "Groq API key should start with 'gsk_'");
    // Four characters of prefix and 15 more make 19, one below the accepted length of 20; the
    // Deepgram key below is 19 long too.
    EXPECT_EQ(error("set_api_key", {{"key", "gsk_" + std::string(15, 'x')}}),
              "Groq API key appears too short");
    EXPECT_EQ(error("set_deepgram_api_key", {{"key", std::string(19, 'd')}}),
              "Deepgram API key appears too short");
    EXPECT_EQ(ok("has_own_groq_api_key"), false);

    // Both keys are exactly 20 characters, the shortest length accepted here.
    const std::string groq = "gsk_" + std::string(16, 'g');
    const std::string deepgram = std::string(20, 'd');
    EXPECT_EQ(ok("set_api_key", {{"key", groq}}), nullptr);
    EXPECT_EQ(ok("set_deepgram_api_key", {{"key", deepgram}}), nullptr);
    EXPECT_EQ(ok("has_own_groq_api_key"), true);
    EXPECT_EQ(ok("has_deepgram_api_key"), true);
    EXPECT_EQ(account("groq_api_key"), groq);
    EXPECT_EQ(account("deepgram_api_key"), deepgram);

    // A restart: a fresh state filled from the credential store.
    app_.state().groq_api_key.set("");
    app_.state().deepgram_api_key.set("");
    EXPECT_EQ(ok("load_settings"), nullptr);
    EXPECT_EQ(app_.state().groq_api_key.get(), groq);
    EXPECT_EQ(app_.state().deepgram_api_key.get(), deepgram);

    // An empty key is a request to remove it, so the prefix and length checks do not apply, and
    // the account entry goes as well.
    EXPECT_EQ(ok("set_api_key", {{"key", ""}}), nullptr);
    EXPECT_EQ(ok("set_deepgram_api_key", {{"key", ""}}), nullptr);
    EXPECT_FALSE(account("groq_api_key").has_value());
    EXPECT_FALSE(account("deepgram_api_key").has_value());
    EXPECT_EQ(ok("has_own_groq_api_key"), false);
    EXPECT_EQ(ok("has_deepgram_api_key"), false);
}

TEST_F(SettingsCommandsTest, ARefusedCredentialWriteIsRepliedButTheKeyIsUsedForThisRun) {
    credentials_->fail_writes("", "The keyring is locked");
    const std::string groq = "gsk_" + std::string(20, 'k');
    EXPECT_EQ(error("set_api_key", {{"key", groq}}),
              "Failed to store credential: The keyring is locked");
    // The member is set although storing failed, so dictation can go on, but a restart would not
    // find the key.
    EXPECT_EQ(app_.state().groq_api_key.get(), groq);
    credentials_->fail_removes("", "The keyring is locked");
    // The empty key takes the removal path, which fails separately and has its own message.
    EXPECT_EQ(error("set_deepgram_api_key", {{"key", ""}}),
              "Failed to delete credential: The keyring is locked");
}

}  // namespace
}  // namespace zonvo::testing
