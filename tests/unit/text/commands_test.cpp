/*
 * Drives the text commands as the page would, by name and JSON arguments through dispatch_command
 * and the command table, and compares the JSON replies. The fixture joins real settings and state
 * with a fake window, clipboard and key sender, so a test sets up the desktop, sends a command,
 * and then reads both the reply and what the fakes recorded. Failures are checked as closely as
 * successes, because their text reaches the page.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/command_table.h"
#include "core/folders.h"
#include "fake_desktop.h"
#include "temp_home.h"

namespace zonvo {
namespace {

using testing::FakeClipboard;
using testing::FakeForegroundWindow;
using testing::RecordingKeySender;

class TextCommands : public ::testing::Test {
protected:
    // The app receives plain pointers to fixture members, which must therefore outlive its use of
    // them. Only AppState is handed over as an owned object.
    void SetUp() override {
        app_.settings = &settings_;
        app_.runtime = &runtime_;
        ASSERT_TRUE(app_.manage(std::make_unique<AppState>()));
        desktop_.foreground = &window_;
        desktop_.clipboard = &clipboard_;
        desktop_.keys = &keys_;
        app_.desktop = &desktop_;
    }

    CommandReply call(const std::string& command, Json args = Json::object()) {
        CommandReply reply;
        CommandRequest request;
        request.command = command;
        request.args.value = std::move(args);
        // The callback writes to a local by reference, so the command has to reply before
        // dispatch_command returns. A command that answered later would write to a dead variable.
        request.reply = [&reply](CommandReply r) { reply = std::move(r); };
        EXPECT_TRUE(dispatch_command(app_, command_table(), std::move(request))) << command;
        return reply;
    }

    std::string ok_json(const std::string& command, Json args = Json::object()) {
        auto reply = call(command, std::move(args));
        // A failed reply is reported with its error text, but the test goes on and the JSON is
        // still returned.
        EXPECT_TRUE(reply.ok) << command << ": " << reply.json;
        return reply.json;
    }

    // Members are built in this order and destroyed in reverse. The temporary home comes first so
    // that it exists before the settings service, and the runtime precedes the service that takes
    // its address.
    zonvo::testing::TempHome home_;
    AsyncRuntime runtime_{1};
    SettingsService settings_{&runtime_};
    App app_;
    FakeForegroundWindow window_;
    FakeClipboard clipboard_;
    RecordingKeySender keys_;
    Desktop desktop_;
};

// Setting the mode must change both what the next get returns and the saved file, so the file is
// read directly instead of through the service.
TEST_F(TextCommands, CommandModeIsStateAndSettingsFile) {
    EXPECT_EQ(ok_json("get_command_mode"), "true");
    EXPECT_EQ(ok_json("set_command_mode", {{"enabled", false}}), "null");
    EXPECT_EQ(ok_json("get_command_mode"), "false");
    std::ifstream file(*app_data_dir() / "settings.json");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(parse_json_strict(text.str())->at("command_mode"), Json(false));

    // A string is not converted to a boolean. The reply names the argument, the command and the
    // type that was expected.
    auto bad = call("set_command_mode", {{"enabled", "no"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.json,
              R"("invalid args `enabled` for command `set_command_mode`: invalid type: string \"no\", expected a boolean")");
}

TEST_F(TextCommands, ListsOfCommandsAndActionTypes) {
    auto commands = parse_json_strict(ok_json("get_available_commands"));
    // Stops the test on a wrong count, since the indexes 0 and 23 below would otherwise be out of
    // range.
    ASSERT_EQ(commands->size(), 24u);
    EXPECT_EQ((*commands)[0], Json::array({"cancel", "Cancel/discard the transcription"}));
    EXPECT_EQ((*commands)[23], Json::array({"explain this", "Explain the text in simple terms"}));

    // Each pair is an identifier and a label, and the label can't be derived from the identifier:
    // "makeshorter" is shown as "Shorten".
    EXPECT_EQ(ok_json("get_ai_action_types"),
              R"([["translate","Translate"],["makeformal","Make Formal"],["makecasual","Make Casual"],)"
              R"(["fixgrammar","Fix Grammar"],["makeshorter","Shorten"],["makelonger","Expand"],["replyto","Reply"],)"
              R"(["summarize","Summarize"],["rewrite","Rewrite"],["explainthis","Explain"]])");
}

// Checking only recognises a command, so executed stays false even for "undo". Text that is no
// command comes back in remaining_text with its spacing intact. An AI command fills ai_action,
// whose action_type is spelled "MakeFormal", unlike the "makeformal" in the list of types.
TEST_F(TextCommands, CheckVoiceCommandSendsNoKeys) {
    EXPECT_EQ(ok_json("check_voice_command", {{"text", "undo"}}),
              R"({"is_command":true,"command_name":"Undo","executed":false,"remaining_text":null,"ai_action":null})");
    EXPECT_EQ(ok_json("check_voice_command", {{"text", " Hello  World"}}),
              R"({"is_command":false,"command_name":null,"executed":false,"remaining_text":" Hello  World","ai_action":null})");
    EXPECT_EQ(ok_json("check_voice_command", {{"text", "make this formal"}}),
              R"({"is_command":true,"command_name":"Make Formal","executed":false,"remaining_text":null,)"
              R"("ai_action":{"action_type":"MakeFormal","text_to_process":"","target_language":null}})");
    EXPECT_TRUE(keys_.events.empty());
}

TEST_F(TextCommands, AppAndIdeContext) {
    EXPECT_EQ(ok_json("get_app_context"), R"("General")");
    // The desktop holds a pointer to this fake, so each new window is seen by the next command
    // without further wiring.
    window_.window = ForegroundWindow{"ChatGPT - Chromium", "/usr/lib/chromium/chromium"};
    EXPECT_EQ(ok_json("get_app_context"), R"("AIChat")");
    window_.window = ForegroundWindow{"ChatGPT - Inbox", "/usr/lib/chromium/chromium"};
    EXPECT_EQ(ok_json("get_app_context"), R"("Email")");
    window_.window = ForegroundWindow{"main.go - Cursor", "/opt/cursor/cursor"};
    EXPECT_EQ(ok_json("get_ide_context"),
              R"({"ide_type":"Cursor","language":"Go","file_name":"main.go","file_extension":"go",)"
              R"("is_chat_panel":false,"window_title":"main.go - Cursor"})");
}

TEST_F(TextCommands, InjectText) {
    EXPECT_EQ(ok_json("inject_text", {{"text", ""}}), "null");
    // One byte over the limit of 100000. The length is counted in bytes, so text with non-ASCII
    // letters reaches it with fewer characters.
    auto refused = call("inject_text", {{"text", std::string(100001, 'x')}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.json, R"x("Text too long for injection: 100001 bytes (max 100000)")x");
    // The length check comes before any clipboard work, so refused text can't disturb what the
    // user had copied.
    EXPECT_TRUE(clipboard_.calls.empty());

    clipboard_.contents = ClipboardContents::from_text("mine");
    EXPECT_EQ(ok_json("inject_text", {{"text", "dictated"}}), "null");
    // The first write is the dictated text, and the final contents are the user's own again:
    // pasting borrows the clipboard and then restores it.
    EXPECT_EQ(clipboard_.sets.front().text, "dictated");
    EXPECT_EQ(clipboard_.contents.text, "mine");
    EXPECT_EQ(keys_.events.size(), 4u);
}

// The page words a failure to send the keys for the user and keeps the text for the details; the
// other failures say their cause in their own text.
TEST_F(TextCommands, AFailedPasteSaysWhatFailed) {
    // Makes the key sender fail after the clipboard has been set. This failure is an object with a
    // kind the page can test for.
    keys_.fail_at = 1;
    keys_.failure = "no key types U+0076 on the current keyboard layout";
    auto keys_failed = call("inject_text", {{"text", "dictated"}});
    EXPECT_FALSE(keys_failed.ok);
    EXPECT_EQ(keys_failed.json, R"({"message":"Key error: no key types U+0076 on the current keyboard layout",)"
                                R"("kind":"key_error"})");

    // The key failure is still armed, yet the clipboard error is the one reported, because the
    // clipboard is set before any key is sent. It arrives as a plain string without a kind.
    clipboard_.fail_set = "another client kept the clipboard";
    auto clipboard_failed = call("inject_text", {{"text", "dictated"}});
    EXPECT_EQ(clipboard_failed.json, R"("Failed to set clipboard: another client kept the clipboard")");
}

// Without a desktop only injection fails. The two context commands still succeed and give the same
// defaults as when no window is focused.
TEST_F(TextCommands, WithoutADisplayInjectionFailsCleanly) {
    app_.desktop = nullptr;
    auto reply = call("inject_text", {{"text", "x"}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, R"("Failed to set clipboard: no X11 display is available")");
    EXPECT_EQ(ok_json("get_app_context"), R"("General")");
    EXPECT_EQ(ok_json("get_ide_context"),
              R"({"ide_type":"None","language":"Unknown","file_name":null,"file_extension":null,)"
              R"("is_chat_panel":false,"window_title":""})");
}

}  // namespace
}  // namespace zonvo
