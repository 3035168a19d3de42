/*
 * Drives the after-recording pipeline through its commands and gives a test four places to look
 * for the outcome: the reply, the history rows, the emitted events and the requests the fake
 * server received. SetUp builds the parts, links them by raw pointer into app_ and opens the
 * database; TearDown takes them apart. call() sends a command through the app's own command table
 * and blocks until its reply, so a test reads as a plain sequence. The free functions at the end
 * build the answers that the fake services send back.
 */
#pragma once
// A whole application for the after-recording pipeline: real database in a temporary home, the
// recorder, text processing and cloud clients as they run in the app, fake cloud services on
// loopback, and the desktop (focused window, clipboard, keys) replaced by the platform doubles.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "cloud_fake.h"
#include "core/app.h"
#include "core/dispatcher.h"
#include "core/runtime.h"
#include "core/settings_store.h"
#include "fake_desktop.h"
#include "multipart.h"
#include "platform/desktop.h"
#include "platform/secret_service.h"
#include "shell/headless_shell.h"
#include "store/database.h"
#include "store/history.h"
#include "temp_home.h"
#include "wav_summary.h"

namespace zonvo::testing {

// On success just value is filled; on failure value stays null and the two error fields are
// filled.
struct Reply {
    bool ok = false;
    Json value;
    std::string error;  // the error text, also of a failure told by kind
    Json error_record;  // what the front-end gets: the text, or the record of text and kind
};

class PipelineFixture : public CloudFakeTest {
  protected:
    void SetUp() override {
        // The home must exist before the rest, as the database is created inside it.
        home_ = std::make_unique<TempHome>();
        CloudFakeTest::SetUp();
        credentials_ = std::make_shared<InMemoryCredentialBackend>();
        set_credential_backend(credentials_);
        runtime_ = std::make_unique<AsyncRuntime>(2);
        settings_ = std::make_unique<SettingsService>(runtime_.get());
        // desktop_ keeps pointers to the doubles, so a test changes foreground_ or clipboard_
        // directly and the next command sees it.
        desktop_.foreground = &foreground_;
        desktop_.clipboard = &clipboard_;
        desktop_.keys = &keys_;
        app_.runtime = runtime_.get();
        app_.settings = settings_.get();
        app_.events = &shell_;
        app_.windows = &shell_;
        app_.desktop = &desktop_;
        (void)app_.manage(std::make_unique<AppState>());
        auto database = initialize_database(app_);  // as the set-up step does at start
        // A fatal failure here makes GoogleTest skip the test body but still run TearDown.
        ASSERT_TRUE(database.has_value()) << database.error().text;
    }
    void TearDown() override {
        // The runtime is shut down before the credential backend, the server and the home that its
        // work may use are taken away.
        runtime_->shutdown();
        set_credential_backend(nullptr);
        CloudFakeTest::TearDown();
        home_.reset();
    }

    // A command as the front-end sends it; waits for the reply of an asynchronous one.
    Reply call(const std::string& name, const Json& args = Json::object()) {
        auto parsed = parse_args_json(args.dump());
        EXPECT_TRUE(parsed.has_value());
        // Shared ownership, because a reply that comes after the wait has given up still writes
        // here when this frame is gone.
        auto state = std::make_shared<std::pair<std::mutex, std::optional<Reply>>>();
        auto done = std::make_shared<std::condition_variable>();
        CommandRequest request{name, std::move(*parsed), "minibar", [state, done](CommandReply r) {
                                   Reply out;
                                   out.ok = r.ok;
                                   Json value = Json::parse(r.json);
                                   // A failure is either a plain JSON string or a record whose
                                   // message field holds the text.
                                   if (r.ok)
                                       out.value = value;
                                   else
                                       out.error = value.is_string()
                                                       ? value.get<std::string>()
                                                       : value.value("message", std::string());
                                   if (!r.ok) out.error_record = value;
                                   std::lock_guard g(state->first);
                                   state->second = std::move(out);
                                   done->notify_all();
                               }};
        EXPECT_TRUE(dispatch_command(app_, command_table(), std::move(request)))
            << name << " is not routed";
        std::unique_lock lock(state->first);
        // The predicate also catches a reply given before the wait began, as when a command
        // answers during dispatch.
        bool replied = done->wait_for(lock, std::chrono::minutes(3),
                                      [&] { return state->second.has_value(); });
        EXPECT_TRUE(replied) << name << " never replied";
        return state->second.value_or(Reply{});
    }

    std::vector<HistoryEntry> history() {
        auto rows = load_history(app_, -1);
        // A failed read fails the test as well, so the empty list returned then cannot pass for an
        // empty history.
        EXPECT_TRUE(rows.has_value());
        return rows.value_or(std::vector<HistoryEntry>{});
    }

    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (const auto& e : shell_.emitted()) names.push_back(e.event);
        return names;
    }

    // nullopt means the event was not emitted; an event emitted with a null payload gives a null
    // Json instead.
    std::optional<Json> last_event(const std::string& name) {
        std::optional<Json> found;
        for (const auto& e : shell_.emitted()) {
            if (e.event == name) found = e.payload;
        }
        return found;
    }

    std::vector<RecordedRequest> requests_to(const std::string& path) {
        std::vector<RecordedRequest> out;
        for (auto& r : requests()) {
            // A target without a query is compared whole, since find then gives npos;
            // /v1/listen?a=b matches /v1/listen.
            if (r.target.substr(0, r.target.find('?')) == path) out.push_back(r);
        }
        return out;
    }

    // The user prompt of a chat request the fake received.
    static std::string user_prompt(const RecordedRequest& r) {
        return Json::parse(r.body)["messages"][1]["content"].get<std::string>();
    }

    // The WAV a fake speech service received, from whichever request shape it came in.
    static std::optional<WavSummary> received_wav(const RecordedRequest& r) {
        // Groq gets a form whose first part is the audio; otherwise the body itself is read as the
        // WAV.
        if (r.target.starts_with("/openai/v1/audio/transcriptions")) {
            auto parts = parse_multipart(r.header("Content-Type").value_or(""), r.body);
            if (!parts || parts->empty()) return std::nullopt;
            return summarize_wav((*parts)[0].data);
        }
        return summarize_wav(r.body);
    }

    std::unique_ptr<TempHome> home_;
    std::shared_ptr<InMemoryCredentialBackend> credentials_;
    std::unique_ptr<AsyncRuntime> runtime_;
    std::unique_ptr<SettingsService> settings_;
    HeadlessShell shell_;
    FakeForegroundWindow foreground_;
    FakeClipboard clipboard_;
    RecordingKeySender keys_;
    Desktop desktop_;
    // Declared last and so destroyed first, while the members it points to still exist.
    App app_;
};

inline std::string groq_text(std::string_view text) {
    return Json{{"text", std::string(text)}}.dump();
}

inline std::string chat_reply(std::string_view content) {
    return Json{
        {"choices", Json::array({Json{{"message", Json{{"role", "assistant"},
                                                       {"content", std::string(content)}}}}})}}
        .dump();
}

// The transcript sits at results.channels[0].alternatives[0].transcript.
inline std::string deepgram_text(std::string_view text) {
    return Json{
        {"results",
         Json{{"channels", Json::array({Json{
                               {"alternatives", Json::array({Json{{"transcript", std::string(text)},
                                                                  {"confidence", 0.99}}})}}})}}}}
        .dump();
}

}  // namespace zonvo::testing
