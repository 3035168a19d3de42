// The end both streaming stops share: a known final text becomes the reply, the history row and
// the event, on the real database with the desktop doubles. Nothing here may reach a service.
#include "transcription/streaming_finish.h"

#include <gtest/gtest.h>

#include "pipeline_fixture.h"
#include "store/snippets.h"
#include "text/custom_command_queries.h"

namespace zonvo {
namespace {

using testing::FakeReply;

class StreamingFinish : public testing::PipelineFixture {
  protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        // A key and clean-up on: were the language model asked, the fake would see it.
        app_.state().groq_api_key.set("gsk_test");
        server().set_handler(testing::scripted({FakeReply::text(500, "must not be asked")}));
        ASSERT_TRUE(insert_snippet(
            app_, Snippet{std::nullopt, "brb", "be right back", std::nullopt, std::nullopt}));
        foreground_.window = ForegroundWindow{"Inbox - Thunderbird", "/usr/bin/thunderbird"};
    }

    Json finish(std::string text, std::uint64_t duration_ms = 1234) {
        return transcription_result_to_json(
            finish_streaming_dictation(app_, std::move(text), duration_ms));
    }
};

TEST_F(StreamingFinish, DictationIsCleanedFormattedStoredThenExpanded) {
    Json reply = finish("um so I think uh we should go brb");
    EXPECT_EQ(reply["text"], "I think we should go be right back.");
    EXPECT_EQ(reply["raw_text"], "um so I think uh we should go brb");
    EXPECT_EQ(reply["duration_ms"], 1234);
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply["context"], "Email");
    EXPECT_EQ(reply["was_command"], false);
    EXPECT_TRUE(reply["command_name"].is_null());
    EXPECT_EQ(reply["should_inject"], true);

    auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].raw_text, "um so I think uh we should go brb");
    // The row keeps the trigger; only the pasted text carries the expansion.
    EXPECT_EQ(rows[0].processed_text, "I think we should go brb.");
    EXPECT_EQ(rows[0].context, "email");  // the streaming stops' own lower-case names
    EXPECT_EQ(rows[0].duration_ms, 1234);
    // One event, and no latency report: a streaming stop measures no transcription.
    EXPECT_EQ(event_names(), std::vector<std::string>{"history-updated"});
    EXPECT_TRUE(requests().empty());
}

TEST_F(StreamingFinish, HistoryNamesFollowTheApplicationAtTheStop) {
    struct Case {
        ForegroundWindow window;
        const char* reply_context;
        const char* history_context;
    };
    const std::vector<Case> cases = {
        {{"general - Slack", "/usr/bin/slack"}, "Chat", "chat"},
        {{"New chat - ChatGPT - Chromium", "/usr/bin/chromium"}, "AIChat", "ai_chat"},
        {{"main.rs - project - Visual Studio Code", "/usr/share/code/code"}, "Code", "code"},
        {{"xterm", "/usr/bin/xterm"}, "General", "general"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply_context);
        TearDown();
        SetUp();
        foreground_.window = c.window;
        Json reply = finish("see you there");
        EXPECT_EQ(reply["context"], c.reply_context);
        EXPECT_EQ(history().front().context, c.history_context);
    }
}

TEST_F(StreamingFinish, EmptyTextIsAnUnsuccessfulReplyAndNothingElse) {
    Json reply = finish("", 800);
    EXPECT_EQ(reply["text"], "");
    EXPECT_EQ(reply["raw_text"], "");
    EXPECT_EQ(reply["duration_ms"], 800);
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["context"], "Email");
    EXPECT_EQ(reply["should_inject"], false);
    EXPECT_TRUE(history().empty());
    EXPECT_TRUE(event_names().empty());
}

TEST_F(StreamingFinish, OnlyBuiltInCommandsEndTheDictation) {
    CustomCommand polish;
    polish.trigger_phrase = "polish it";
    polish.action_type = "makeformal";
    ASSERT_TRUE(insert_custom_command(app_, polish));
    clipboard_.contents = ClipboardContents::from_text("thx team");

    Json undo = finish("Select all.");
    EXPECT_EQ(undo["text"], "[Command: Select All]");
    EXPECT_EQ(undo["raw_text"], "Select all.");
    EXPECT_EQ(undo["success"], true);
    EXPECT_EQ(undo["was_command"], true);
    EXPECT_EQ(undo["command_name"], "Select All");
    EXPECT_EQ(undo["should_inject"], false);
    EXPECT_EQ(keys_.events.size(), 4u);  // Control down, A down, A up, Control up
    EXPECT_TRUE(history().empty());
    EXPECT_TRUE(event_names().empty());

    // AI phrases and custom commands stay words to paste: no model is asked, no key is sent.
    keys_.events.clear();
    for (const char* words : {"make this formal", "polish it"}) {
        SCOPED_TRACE(words);
        Json reply = finish(words);
        EXPECT_EQ(reply["was_command"], false);
        EXPECT_EQ(reply["should_inject"], true);
        EXPECT_EQ(reply["success"], true);
    }
    EXPECT_EQ(history().size(), 2u);
    EXPECT_TRUE(keys_.events.empty());
    EXPECT_TRUE(requests().empty());

    // With commands off a command phrase is dictation too.
    app_.state().command_mode.set(false);
    Json words = finish("select all");
    EXPECT_EQ(words["was_command"], false);
    EXPECT_EQ(words["text"], "Select all.");
    EXPECT_TRUE(keys_.events.empty());
}

TEST_F(StreamingFinish, SettingsSwitchTheirOwnStageOnly) {
    struct Case {
        const char* name;
        bool cleanup, formatting, privacy;
        ForegroundWindow window;
        const char* text;
        std::size_t rows;
    };
    const std::vector<Case> cases = {
        // Clean-up off: the words as heard, snippets still expanded.
        {"no clean-up",
         false,
         true,
         false,
         {"Inbox - Thunderbird", "/usr/bin/thunderbird"},
         "um so see you be right back",
         1},
        // Formatting with nothing known of the insertion point leaves the text as it is.
        {"chat, formatted",
         true,
         true,
         false,
         {"general", "/usr/bin/slack"},
         "See you be right back.",
         1},
        {"chat, not formatted",
         true,
         false,
         false,
         {"general", "/usr/bin/slack"},
         "See you be right back.",
         1},
        // Privacy mode keeps the row and its event out and changes nothing else.
        {"privacy",
         true,
         true,
         true,
         {"Inbox - Thunderbird", "/usr/bin/thunderbird"},
         "See you be right back.",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        app_.state().llm_processing.set(c.cleanup);
        app_.state().smart_formatting.set(c.formatting);
        app_.state().privacy_mode.set(c.privacy);
        foreground_.window = c.window;
        const std::size_t seen = event_names().size();  // the shell outlives TearDown and SetUp
        Json reply = finish("um so see you brb");
        EXPECT_EQ(reply["text"], c.text);
        EXPECT_EQ(reply["success"], true);
        EXPECT_EQ(history().size(), c.rows);
        EXPECT_EQ(event_names().size() - seen, c.rows);
    }
    EXPECT_EQ(app_.state().privacy_mode.get(), true);  // read, never changed
}

}  // namespace
}  // namespace zonvo
