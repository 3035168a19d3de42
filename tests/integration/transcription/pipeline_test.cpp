// The roads of one dictation through `stop_recording`, with the recording played by the capture
// double (the end-to-end suite records a real sound server instead).
#include "transcription/pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "audio/capture_service.h"
#include "audio/recorder.h"
#include "core/folders.h"
#include "core/logging.h"
#include "eventually.h"
#include "fake_whisper_model.h"
#include "pipeline_fixture.h"
#include "platform/fake_audio_capture.h"
#include "store/dictionary.h"
#include "store/snippets.h"
#include "text/custom_command_queries.h"
#include "transcription/model_files.h"

namespace zonvo {
namespace {

using testing::chat_reply;
using testing::deepgram_text;
using testing::FakeReply;
using testing::groq_text;
using testing::scripted;
using namespace std::chrono_literals;

// One server answers for these four services, so the path alone tells which of them the app asked.
constexpr const char* kGroqPath = "/openai/v1/audio/transcriptions";
constexpr const char* kChatPath = "/openai/v1/chat/completions";
constexpr const char* kDeepgramPath = "/v1/listen";
constexpr const char* kServicePath = "/api/transcribe";

// Adds a scripted microphone to the application: one 16 kHz mono device that plays half a second
// of tone at each start. A dictation here runs with a Groq key set and the language model off
// unless the test changes that.
class Pipeline : public testing::PipelineFixture {
  protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        // SetUp also runs in the middle of a test that rebuilds the application; the new capture
        // double starts its count of played scripts from zero, and this count must match it.
        played_ = 0;
        capture_ = std::make_shared<FakeAudioCapture>();
        capture_->add_device(
            FakeDevice{AudioInputDevice{"mic", "Test Mic"}, AudioInputConfig{16000, 1}});
        capture_->set_default("mic");
        // Half a second of a quiet tone, in 10 ms blocks.
        std::vector<FakeCaptureBlock> blocks;
        // 50 blocks of 160 samples are 8000 samples, 0.5 s at 16 kHz. The phase is taken from b *
        // 160 + i, so the sine runs on across block borders without clicks. An amplitude of 0.2
        // gives an RMS of about 0.14, well above the 0.05 that the Groq test asks of the uploaded
        // audio.
        for (int b = 0; b < 50; ++b) {
            std::vector<float> samples(160);
            for (int i = 0; i < 160; ++i)
                samples[i] =
                    0.2f * std::sin(2.0f * 3.14159265f * 440.0f * (b * 160 + i) / 16000.0f);
            blocks.push_back(FakeCaptureBlock{std::move(samples), std::nullopt, 0ms});
        }
        capture_->set_script(std::move(blocks));
        // The capture is installed through a free function and not through app_, so TearDown has
        // to take it out again by hand.
        set_audio_capture(capture_);
        // Groq is the transcription mode a new application starts with, so with this key a plain
        // dictation goes to kGroqPath.
        app_.state().groq_api_key.set("gsk_test");
        app_.state().llm_processing.set(false);
    }
    void TearDown() override {
        {
            // A failed ASSERT between start and stop leaves the recorder running, so it is stopped
            // here while its capture double is still installed. The inner scope gives the
            // recorder's lock back before the base class shuts the runtime down.
            auto recorder = app_.state().recorder.lock();
            if (recorder->is_recording()) (void)stop_recorder(*recorder);
        }
        set_audio_capture(nullptr);
        PipelineFixture::TearDown();
    }

    // Fake Groq, language model, Deepgram and service endpoint, all on the one loopback server.
    void serve(std::vector<FakeReply> groq,
               std::vector<FakeReply> chat = {FakeReply::text(500, "unused")},
               std::vector<FakeReply> deepgram = {FakeReply::text(500, "unused")},
               std::vector<FakeReply> service = {FakeReply::text(500, "unused")}) {
        // Replaces the handler of an earlier call, so a test can change the answers between two
        // dictations; the requests received so far stay recorded. The default replies are status
        // 500, so a service asked by mistake answers with an error and not with a usable text.
        server().set_handler(testing::routed({{kGroqPath, scripted(std::move(groq))},
                                              {kChatPath, scripted(std::move(chat))},
                                              {kDeepgramPath, scripted(std::move(deepgram))},
                                              {kServicePath, scripted(std::move(service))}}));
    }

    // Records the double's script through the commands, as the minibar does.
    testing::Reply dictate() {
        auto started = call("start_recording");
        EXPECT_TRUE(started.ok) << started.error;
        // The double counts scripts over its whole life, so the second dictation waits for a count
        // of 2. Without the increment the wait would be met by the earlier script and the stop
        // would cut the new one short.
        EXPECT_TRUE(capture_->wait_scripts_played(++played_));
        std::this_thread::sleep_for(120ms);  // the worker's next drain takes the last block
        return call("stop_recording");
    }

    std::shared_ptr<FakeAudioCapture> capture_;
    int played_ = 0;
};

// The plain road: one upload to Groq, snippet expansion, one history row, two events. The raw text
// keeps the spoken "brb" while the processed text carries the expansion, both in the reply and in
// the row.
TEST_F(Pipeline, GroqDictationIsRecordedAndReported) {
    serve({FakeReply::json(200, groq_text(" hello from the test brb"))});
    ASSERT_TRUE(insert_snippet(
        app_, Snippet{std::nullopt, "brb", "be right back", std::nullopt, std::nullopt}));
    // The context in the reply and in the row comes from the focused window; this one is classed
    // as Email.
    foreground_.window = ForegroundWindow{"Inbox - Thunderbird", "/usr/bin/thunderbird"};

    auto reply = dictate();
    ASSERT_TRUE(reply.ok) << reply.error;
    // Blanks are the service's; snippets expand; nothing is cleaned with clean-up off.
    EXPECT_EQ(reply.value["text"], " hello from the test be right back");
    EXPECT_EQ(reply.value["raw_text"], " hello from the test brb");
    EXPECT_EQ(reply.value["success"], true);
    EXPECT_EQ(reply.value["context"], "Email");
    EXPECT_EQ(reply.value["was_command"], false);
    EXPECT_TRUE(reply.value["command_name"].is_null());
    EXPECT_EQ(reply.value["should_inject"], true);
    // The script lasts 500 ms; the bound of 300 leaves room for timing differences.
    EXPECT_GT(reply.value["duration_ms"].get<std::uint64_t>(), 300u);
    std::vector<std::string> keys;
    for (auto& [k, v] : reply.value.items()) keys.push_back(k);
    // The order of the keys is compared too. It is not alphabetical, so this also relies on Json
    // keeping the order of insertion.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"text", "raw_text", "duration_ms", "success", "context",
                                        "was_command", "command_name", "should_inject"}));

    auto sent = requests_to(kGroqPath);
    ASSERT_EQ(sent.size(), 1u);
    auto wav = received_wav(sent[0]);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->sample_rate, 16000u);
    EXPECT_EQ(wav->channels, 1u);
    EXPECT_GT(wav->rms, 0.05);

    auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].raw_text, " hello from the test brb");
    EXPECT_EQ(rows[0].processed_text, " hello from the test be right back");
    EXPECT_EQ(rows[0].context, "Email");
    EXPECT_EQ(rows[0].duration_ms, reply.value["duration_ms"].get<std::int64_t>());

    // The order counts: the history is reported before the latency.
    EXPECT_EQ(event_names(), (std::vector<std::string>{"history-updated", "latency-report"}));
    auto latency = last_event("latency-report");
    ASSERT_TRUE(latency);
    std::vector<std::string> latency_keys;
    for (auto& [k, v] : latency->items()) latency_keys.push_back(k);
    EXPECT_EQ(latency_keys, (std::vector<std::string>{"mode", "audio_ms", "transcribe_ms", "llm_ms",
                                                      "total_ms"}));
    EXPECT_EQ((*latency)["mode"], "groq");
    // The event was emitted with a null payload, which is not the same as a missing event:
    // last_event would then give nullopt.
    EXPECT_TRUE(last_event("history-updated")->is_null());

    // The recorder is idle again: a second stop has nothing to stop.
    auto again = call("stop_recording");
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.error, "No recording in progress");
}

TEST_F(Pipeline, LanguageModelCleanUpUsesThePromptAndFallsBackToTheRules) {
    app_.state().llm_processing.set(true);
    // One entry without a pronunciation and one with it, as the prompt words them differently: a
    // bare "Kubernetes" against "Nguyen (pronounced: win)".
    ASSERT_TRUE(insert_dictionary_entry(
        app_, DictionaryEntry{std::nullopt, "Kubernetes", std::nullopt, "names", std::nullopt}));
    ASSERT_TRUE(insert_dictionary_entry(
        app_, DictionaryEntry{std::nullopt, "Nguyen", "win", "names", std::nullopt}));
    ASSERT_TRUE(insert_snippet(
        app_, Snippet{std::nullopt, "addr", "1 Main Street", std::nullopt, std::nullopt}));
    foreground_.window = ForegroundWindow{"general - Slack", "/usr/bin/slack"};
    serve({FakeReply::json(200, groq_text("um so the the deploy is done"))},
          {FakeReply::json(200, chat_reply("  The deploy is done\n"))});

    auto reply = dictate();
    ASSERT_TRUE(reply.ok) << reply.error;
    // The model's answer had two leading blanks and a line break at its end; both are trimmed. The
    // text has no full stop, which tells it apart from the rules' version further down.
    EXPECT_EQ(reply.value["text"], "The deploy is done");
    EXPECT_EQ(reply.value["raw_text"], "um so the the deploy is done");
    auto chats = requests_to(kChatPath);
    ASSERT_EQ(chats.size(), 1u);
    const std::string prompt = user_prompt(chats[0]);
    // The Slack window selects the chat instructions. Dictionary words and snippet triggers are
    // listed as well, so the model can keep them intact.
    EXPECT_NE(prompt.find("Additional instructions for chat/messaging:"), std::string::npos);
    EXPECT_NE(prompt.find("- Kubernetes\n- Nguyen (pronounced: win)\n"), std::string::npos);
    EXPECT_NE(prompt.find("\"addr\"\n"), std::string::npos);
    // The transcript goes in as Groq gave it, with "um" and the doubled "the", and stands last
    // before the output marker.
    EXPECT_TRUE(prompt.ends_with(
        "\n\nContext: chat/messaging\nInput: um so the the deploy is done\n\nOutput:"));
    // The language model is called with the same key as the Groq transcription.
    EXPECT_EQ(chats[0].header("Authorization"), "Bearer gsk_test");

    // The model refuses: the rules clean up instead, and the dictation still lands.
    serve({FakeReply::json(200, groq_text("um so the the deploy is done"))},
          {FakeReply::text(401, "bad key")});
    auto fallback = dictate();
    ASSERT_TRUE(fallback.ok) << fallback.error;
    // The rules drop the filler words and the repeated "the", then add a capital and a full stop.
    // That full stop shows that the text did not come from the model, whose earlier answer had
    // none.
    EXPECT_EQ(fallback.value["text"], "The deploy is done.");
    // The dictation that fell back is kept in the history like the first one.
    EXPECT_EQ(history().size(), 2u);
}

// A window title with a Chat part in front of the editor's name still counts as Code, yet it gets
// its own prompt and has spoken file names turned into references.
TEST_F(Pipeline, ChatPanelOfAnEditorGetsTheCodePromptAndFileReferences) {
    app_.state().llm_processing.set(true);
    foreground_.window =
        ForegroundWindow{"main.rs - Chat - zonvo - Visual Studio Code", "/usr/share/code/code"};
    serve({FakeReply::json(200, groq_text("look at main dot rs please"))},
          {FakeReply::json(200, chat_reply("Look at main dot rs please."))});
    auto reply = dictate();
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value["context"], "Code");
    // The word "at" belongs to the reference: "at main dot rs" becomes "@main.rs", and the rest of
    // the model's sentence stays.
    EXPECT_EQ(reply.value["text"], "Look @main.rs please.");
    auto chats = requests_to(kChatPath);
    ASSERT_EQ(chats.size(), 1u);
    // The opening words of the general clean-up prompt must be absent, which shows that another
    // prompt was sent.
    EXPECT_EQ(user_prompt(chats[0]).find("Clean speech-to-text transcription. Tasks:"),
              std::string::npos);

    // A failed model pass leaves spoken file references as spoken.
    serve({FakeReply::json(200, groq_text("look at main dot rs please"))},
          {FakeReply::text(400, "no")});
    auto fallback = dictate();
    ASSERT_TRUE(fallback.ok) << fallback.error;
    // The rules still add the capital and the full stop, so the text is cleaned although the
    // reference is not built.
    EXPECT_EQ(fallback.value["text"], "Look at main dot rs please.");
}

// Runs one dictation per combination of mode and keys and checks which service was asked, what the
// reply says and what was stored and reported.
TEST_F(Pipeline, EachTranscriptionModeTakesItsOwnService) {
    struct Case {
        const char* name;
        TranscriptionMode mode;
        std::string groq_key, deepgram_key;
        std::string path;  // the one service that must be asked; empty: none
        std::string text;  // the reply's text
        bool success;
        std::string latency_mode;  // empty: no report
    };
    const std::vector<Case> cases = {
        {"Groq with its key", TranscriptionMode::CloudGroq, "gsk", "", kGroqPath, "from groq", true,
         "groq"},
        {"Groq without a key uses the service", TranscriptionMode::CloudGroq, "", "", kServicePath,
         "from service", true, "groq"},
        {"Deepgram with its key", TranscriptionMode::CloudDeepgram, "gsk", "dg", kDeepgramPath,
         "from deepgram", true, "deepgram"},
        {"Deepgram without its key", TranscriptionMode::CloudDeepgram, "gsk", "", "",
         "[No Deepgram API key configured - go to Settings]", false, ""},
        {"local without the model file", TranscriptionMode::Local, "gsk", "dg", "",
         "[Model not downloaded - go to Settings]", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The three speech services answer with different texts, so the reply's text alone shows
        // whose answer was used.
        serve({FakeReply::json(200, groq_text("from groq"))}, {FakeReply::text(500, "unused")},
              {FakeReply::json(200, deepgram_text("from deepgram"))},
              {FakeReply::json(200, R"({"text":"from service"})")});
        // Requests, rows and events pile up over the rounds of this loop, so each check compares
        // with the count taken before the dictation.
        const std::size_t before = requests().size();
        const std::size_t rows_before = history().size();
        app_.state().transcription_mode.set(c.mode);
        // Both keys are written in every round, also when empty, so that a key of the case before
        // does not carry over.
        app_.state().groq_api_key.set(c.groq_key);
        app_.state().deepgram_api_key.set(c.deepgram_key);
        const std::size_t events_before = shell_.emitted().size();

        auto reply = dictate();
        // A missing key or model is not a failed command: the reply is ok, but success is false
        // and the hint must not be typed into the user's window.
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.value["text"], c.text);
        EXPECT_EQ(reply.value["success"], c.success);
        EXPECT_EQ(reply.value["should_inject"], c.success);
        auto all = requests();
        // The exact difference also proves that no second service was tried after the first.
        ASSERT_EQ(all.size() - before, c.path.empty() ? 0u : 1u);
        if (!c.path.empty()) {
            const auto& r = all.back();
            EXPECT_EQ(r.target.substr(0, r.target.find('?')), c.path);
            if (r.target.starts_with(kServicePath)) {
                // The service gets a JSON body with a provider name where the others get the audio
                // itself, so received_wav does not apply to it. It is also called without an
                // Authorization header.
                EXPECT_EQ(Json::parse(r.body)["provider"], "groq");
                EXPECT_FALSE(r.header("Authorization"));
            } else {
                auto wav = received_wav(r);
                ASSERT_TRUE(wav);
                EXPECT_EQ(wav->sample_rate, 16000u);
            }
        }
        EXPECT_EQ(history().size() - rows_before, c.success ? 1u : 0u);
        auto emitted = shell_.emitted();
        if (c.latency_mode.empty()) {
            EXPECT_EQ(emitted.size(), events_before);
            EXPECT_EQ(reply.value["raw_text"], "");
        } else {
            // A successful dictation adds exactly two events, and the latency report is the last
            // of them.
            ASSERT_EQ(emitted.size(), events_before + 2);
            EXPECT_EQ(emitted.back().payload["mode"], c.latency_mode);
        }
    }
}

TEST_F(Pipeline, PrivacyModeStaysLocalAndLeavesTheSettingsAlone) {
    // The mode stays on Groq with its key set, so without privacy mode this dictation would go to
    // the cloud.
    app_.state().privacy_mode.set(true);
    app_.state().llm_processing.set(true);
    serve({FakeReply::json(200, groq_text("must not be asked"))});

    auto missing = dictate();
    ASSERT_TRUE(missing.ok) << missing.error;
    EXPECT_EQ(missing.value["text"], "[Model not downloaded - go to Settings]");
    EXPECT_EQ(missing.value["success"], false);

    // With the speed model in place the local engine transcribes; its words are neither cleaned
    // up nor taken as commands, and nothing is kept.
    auto models = models_dir(app_);
    ASSERT_TRUE(models);
    std::filesystem::create_directories(*models);
    ASSERT_EQ(testing::write_fake_whisper_model(*models / "ggml-tiny.en-q5_1.bin"), "");
    std::vector<FakeCaptureBlock> second_and_a_half;
    // 150 blocks of 10 ms are 24000 samples, 1.5 s of tone, three times the default script.
    for (int b = 0; b < 150; ++b) {
        std::vector<float> samples(160);
        for (int i = 0; i < 160; ++i)
            samples[i] = 0.2f * std::sin(2.0f * 3.14159265f * 300.0f * (b * 160 + i) / 16000.0f);
        second_and_a_half.push_back(FakeCaptureBlock{std::move(samples), std::nullopt, 0ms});
    }
    // The new script is played from the next start on; the same capture double and its count of
    // played scripts stay in use.
    capture_->set_script(std::move(second_and_a_half));
    auto local = dictate();
    ASSERT_TRUE(local.ok) << local.error;
    EXPECT_EQ(local.value["text"], testing::fake_model_transcript());
    EXPECT_EQ(local.value["raw_text"], testing::fake_model_transcript());
    EXPECT_EQ(local.value["success"], true);
    EXPECT_EQ(local.value["was_command"], false);

    // Covers both dictations, the one without a model and the one with it: neither sent a request
    // or left a row.
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(history().empty());
    // The single report comes from the second dictation. The one without a model emitted nothing,
    // and no history-updated appears because no row was written.
    EXPECT_EQ(event_names(), std::vector<std::string>{"latency-report"});
    EXPECT_EQ((*last_event("latency-report"))["mode"], "local");
    // Privacy mode overrides the other settings for the dictation alone. If it wrote the overrides
    // back, the user's cloud mode, clean-up and command mode would be gone after switching it off.
    EXPECT_EQ(app_.state().transcription_mode.get(), TranscriptionMode::CloudGroq);
    EXPECT_EQ(app_.state().llm_processing.get(), true);
    EXPECT_EQ(app_.state().command_mode.get(), true);
    EXPECT_EQ(app_.state().privacy_mode.get(), true);
}

// Two kinds of failure are kept apart. A connection that breaks gives an ok reply with a bracketed
// hint; a service that answers with an error status gives an error record with message, kind and
// service.
TEST_F(Pipeline, FailuresBecomeMessagesOrErrorTextsWithTheirKindAndService) {
    struct Case {
        const char* name;
        TranscriptionMode mode;
        std::string groq_key;
        std::vector<FakeReply> groq, service;
        bool ok;  // replied a result (else an error record)
        std::string text;
        // Of an error record: the kind the page words it by, and which service refused.
        std::string kind = {}, by = {};
        // Stands last and has a default, so the one case that needs an answer from Deepgram names
        // it and the others leave it out.
        std::vector<FakeReply> deepgram = {FakeReply::text(500, "")};
    };
    // The message is built in layers: the wording of the kind, then the client's own text, then
    // what the service said. For a refused Groq key that is "Authentication failed: ", "Invalid
    // API key: " and "Invalid API Key". The texts with "network" and "connect" in them check that
    // the status decides, not the words.
    const std::vector<Case> cases = {
        {"Groq unreachable",
         TranscriptionMode::CloudGroq,
         "gsk",
         {FakeReply::reset()},
         {FakeReply::text(500, "")},
         true,
         "[No internet connection. Try switching to Local transcription in Settings]"},
        {"Groq refuses the key",
         TranscriptionMode::CloudGroq,
         "gsk",
         {FakeReply::json(
             401, R"({"error":{"message":"Invalid API Key","type":"invalid_request_error"}})")},
         {FakeReply::text(500, "")},
         false,
         "Authentication failed: Invalid API key: Invalid API Key",
         "authentication_failed",
         "groq"},
        {"Groq rate limit",
         TranscriptionMode::CloudGroq,
         "gsk",
         {FakeReply::json(429, R"({"error":{"message":"slow down","type":"tokens"}})")},
         {FakeReply::text(500, "")},
         false,
         "Rate limit exceeded: Rate limit exceeded. Please wait before trying again: slow down",
         "rate_limit_exceeded",
         "groq"},
        {"Deepgram refuses the key",
         TranscriptionMode::CloudDeepgram,
         "gsk",
         {FakeReply::text(500, "")},
         {FakeReply::text(500, "")},
         false,
         "Authentication failed: Invalid API key: Invalid credentials.",
         "authentication_failed",
         "deepgram",
         {FakeReply::json(401, R"({"err_msg":"Invalid credentials."})")}},
        // A refusal of the service names the refusal, even when its text mentions a network.
        {"service refuses",
         TranscriptionMode::CloudGroq,
         "",
         {FakeReply::text(500, "")},
         {FakeReply::text(401, "network key unknown")},
         false,
         "Authentication failed: Proxy returned status 401 Unauthorized: network key unknown",
         "authentication_failed",
         "zonvo"},
        {"service rate limit",
         TranscriptionMode::CloudGroq,
         "",
         {FakeReply::text(500, "")},
         {FakeReply::text(429, "slow down")},
         false,
         "Rate limit exceeded: Proxy returned status 429 Too Many Requests: slow down",
         "rate_limit_exceeded",
         "zonvo"},
        {"service server error",
         TranscriptionMode::CloudGroq,
         "",
         {FakeReply::text(500, "")},
         {FakeReply::text(500, "upstream connect error")},
         false,
         "Transcription failed: Proxy returned status 500 Internal Server Error: upstream connect "
         "error",
         "transcription_failed",
         "zonvo"},
        {"service unreachable",
         TranscriptionMode::CloudGroq,
         "",
         {FakeReply::text(500, "")},
         {FakeReply::reset()},
         true,
         "[No internet connection. Try switching to Local transcription in Settings]"},
    };
    // Set once for the whole table, as the Groq cases do not use it.
    app_.state().deepgram_api_key.set("dg_test");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The parameters of serve come in another order than the fields of Case: Deepgram stands
        // before the service here.
        serve(c.groq, {FakeReply::text(500, "")}, c.deepgram, c.service);
        app_.state().transcription_mode.set(c.mode);
        app_.state().groq_api_key.set(c.groq_key);
        auto reply = dictate();
        // Stops the test on a mismatch, because the checks below read either the result or the
        // error record, and the other one is null.
        ASSERT_EQ(reply.ok, c.ok) << reply.error << reply.value.dump();
        if (c.ok) {
            EXPECT_EQ(reply.value["text"], c.text);
            EXPECT_EQ(reply.value["success"], false);
            EXPECT_EQ(reply.value["should_inject"], false);
            EXPECT_EQ(reply.value["raw_text"], "");
        } else {
            // The whole record is compared, so a missing or an additional field fails as well.
            EXPECT_EQ(reply.error_record,
                      (Json{{"message", c.text}, {"kind", c.kind}, {"service", c.by}}));
        }
    }
    // Checked once after the loop: none of the failures stored a row or emitted an event.
    EXPECT_TRUE(history().empty());
    EXPECT_TRUE(event_names().empty());
}

// Follows a recorder failure on its two ways out, the event sent while recording and the reply to
// the stop, and then checks that recording works again with another capture.
TEST_F(Pipeline, RecorderFailuresAreToldByKindAndAMissingMicrophoneAtOnce) {
    // No microphone: the start succeeds (the worker opens the device), the windows hear why at
    // once, without waiting for the stop, and the stop names the kind.
    set_audio_capture(std::make_shared<FakeAudioCapture>());
    ASSERT_TRUE(call("start_recording").ok);
    // The worker reports from its own thread after the start has been answered, so the event is
    // polled for.
    ASSERT_TRUE(
        testing::eventually([&] { return last_event("recording-error").has_value(); }, 10s));
    EXPECT_EQ(
        *last_event("recording-error"),
        (Json{{"type", "no_microphone"},
              {"message", "No microphone found. Please connect a microphone and try again."}}));
    auto stopped = call("stop_recording");
    ASSERT_FALSE(stopped.ok);
    // The event carries advice for the user while the stop names the bare cause; both carry the
    // same kind. No service is named, as none was asked.
    EXPECT_EQ(stopped.error_record,
              (Json{{"message", "No input device available"}, {"kind", "no_microphone"}}));

    // Voice-activated, and nothing but silence: the stop says no speech was heard.
    set_audio_capture(capture_);
    std::vector<FakeCaptureBlock> silence;
    for (int b = 0; b < 50; ++b)
        silence.push_back(FakeCaptureBlock{std::vector<float>(160, 0.0f), std::nullopt, 0ms});
    capture_->set_script(std::move(silence));
    ASSERT_TRUE(call("start_vad_recording").ok);
    // The pause that dictate() makes for the last block is left out: the blocks are equally
    // silent, so a block not yet taken changes nothing.
    ASSERT_TRUE(capture_->wait_scripts_played(++played_));
    stopped = call("stop_recording");
    ASSERT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.error_record,
              (Json{{"message", "No audio recorded - no speech detected"}, {"kind", "no_speech"}}));
    EXPECT_TRUE(history().empty());
}

// Spoken commands end in a reply marked was_command, whether they press keys, rewrite text through
// the model or fail. Each case names the expected number of model requests.
TEST_F(Pipeline, CommandsEndTheDictationWithoutAHistoryRow) {
    struct Case {
        const char* name;
        std::string transcript;
        std::optional<std::string> clipboard;
        std::vector<FakeReply> chat;
        std::string text;
        bool success, inject;
        std::string command_name;
        std::size_t chat_requests;
    };
    // The first case matches in spite of its capital and full stop. The AI commands take their
    // text from the clipboard, or from the words after the trigger: "make formal see you soon"
    // reaches the model although the clipboard is empty, while "make this formal" then has nothing
    // to send.
    const std::vector<Case> cases = {
        {"built-in",
         "Select all.",
         std::nullopt,
         {FakeReply::text(500, "")},
         "[Command: Select All]",
         true,
         false,
         "Select All",
         0},
        {"AI command on the clipboard",
         "make this formal",
         "hey can u send it",
         {FakeReply::json(200, chat_reply(" Could you please send it? "))},
         "Could you please send it?",
         true,
         true,
         "Make Formal",
         1},
        {"AI command with nothing to work on",
         "make this formal",
         std::nullopt,
         {FakeReply::text(500, "")},
         "[Make Formal: No text to process - clipboard is empty]",
         false,
         false,
         "Make Formal",
         0},
        {"AI command the model refuses",
         "make formal see you soon",
         std::nullopt,
         {FakeReply::text(400, "nope")},
         "[AI Command failed: LLM API error 400 Bad Request: nope]",
         false,
         false,
         "Make Formal",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve({FakeReply::json(200, groq_text(c.transcript))}, c.chat);
        clipboard_.contents =
            c.clipboard ? ClipboardContents::from_text(*c.clipboard) : ClipboardContents{};
        // keys_ is a plain member that SetUp does not replace, so the key events of the case
        // before must be cleared by hand.
        keys_.events.clear();
        auto reply = dictate();
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.value["text"], c.text);
        // The reply keeps what was said, also when the command failed or its result replaced the
        // text.
        EXPECT_EQ(reply.value["raw_text"], c.transcript);
        EXPECT_EQ(reply.value["success"], c.success);
        EXPECT_EQ(reply.value["was_command"], true);
        EXPECT_EQ(reply.value["command_name"], c.command_name);
        // Text is typed just for the AI command that worked. The built-in one has already pressed
        // its keys, and typing its bracketed label would replace the selection.
        EXPECT_EQ(reply.value["should_inject"], c.inject);
        auto chats = requests_to(kChatPath);
        ASSERT_EQ(chats.size(), c.chat_requests);
        if (c.clipboard && !chats.empty()) {
            EXPECT_NE(user_prompt(chats[0]).find(*c.clipboard), std::string::npos);
        }
        // Compared as a std::string, since == on two char pointers would compare addresses.
        if (c.name == std::string("built-in")) {
            EXPECT_EQ(keys_.events.size(), 4u);  // Control down, A down, A up, Control up
            // A key left down would turn the user's next keystrokes into shortcuts.
            EXPECT_TRUE(keys_.held().empty());
        }
        // The next case starts with a rebuilt application and server, so the count of model
        // requests is its own. The SetUp after the last case is matched by the TearDown that
        // GoogleTest runs itself.
        TearDown();
        SetUp();
    }
}

// A phrase the user defined leads to the built-in action named by action_type, and the reply gives
// the action's name, not the phrase. "Polish it" matches the stored "polish it" in spite of the
// capital.
TEST_F(Pipeline, ASpokenCustomCommandWorksOnTheClipboard) {
    CustomCommand polish;
    polish.trigger_phrase = "polish it";
    polish.action_type = "makeformal";
    ASSERT_TRUE(insert_custom_command(app_, polish));
    serve({FakeReply::json(200, groq_text("Polish it"))},
          {FakeReply::json(200, chat_reply("Dear team, thank you."))});

    // The clipboard is still empty, so the command ends before the model is asked. Both dictations
    // of this test use the one Groq reply served above, which is given again.
    auto empty = dictate();
    ASSERT_TRUE(empty.ok) << empty.error;
    EXPECT_EQ(empty.value["text"], "[Make Formal: No text to process - clipboard is empty]");
    EXPECT_TRUE(requests_to(kChatPath).empty());

    clipboard_.contents = ClipboardContents::from_text("thx team");
    auto done = dictate();
    ASSERT_TRUE(done.ok) << done.error;
    EXPECT_EQ(done.value["text"], "Dear team, thank you.");
    EXPECT_EQ(done.value["command_name"], "Make Formal");
    auto chats = requests_to(kChatPath);
    // One request over both dictations, which confirms that the first one sent none.
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_NE(user_prompt(chats[0]).find("thx team"), std::string::npos);
    EXPECT_TRUE(history().empty());
}

TEST_F(Pipeline, LongTranscriptsAreCutAtACharacterBoundary) {
    std::string transcript(9999, 'a');
    // The literal is split because a hex escape takes in as many hex digits as follow: without the
    // break, "bcdef" would be read as part of \xa9. The transcript is 9999 + 2 + 5 = 10006 bytes
    // long.
    transcript +=
        "\xc3\xa9"
        "bcdef";  // the 10,000th byte is the first half of "é"
    serve({FakeReply::json(200, groq_text(transcript))});
    auto reply = dictate();
    ASSERT_TRUE(reply.ok) << reply.error;
    // A plain cut at 10,000 bytes would keep the lone byte \xc3, which is not valid UTF-8. The cut
    // moves back to 9999, and the reply and the stored row agree on it.
    EXPECT_EQ(reply.value["raw_text"], std::string(9999, 'a'));
    auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].raw_text, std::string(9999, 'a'));
}

// An empty transcript from the service is a success and not a failure: it is stored, reported and
// marked for typing like other dictations. This differs from the voice-activated recording without
// speech, which ends in an error.
TEST_F(Pipeline, SilenceStillWritesARowAndBothEvents) {
    serve({FakeReply::json(200, groq_text(""))});
    auto reply = dictate();
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value["text"], "");
    EXPECT_EQ(reply.value["success"], true);
    EXPECT_EQ(reply.value["should_inject"], true);
    auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].raw_text, "");
    EXPECT_EQ(event_names(), (std::vector<std::string>{"history-updated", "latency-report"}));
}

TEST_F(Pipeline, AFailedHistoryWriteIsLoggedAndTheDictationStillLands) {
    serve({FakeReply::json(200, groq_text("kept anyway"))});
    auto data = app_data_dir();
    ASSERT_TRUE(data);
    // SetUp has already created the database as a file, and a folder cannot be made under that
    // name until the file is gone.
    std::filesystem::remove(*data / "zonvo.db");
    std::filesystem::create_directories(*data / "zonvo.db");  // a folder where the database belongs
    init_logging();  // into this test's home: no other test of the program logs
    auto reply = dictate();
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value["text"], "kept anyway");
    // history-updated is sent even though no row could be written, so the event alone does not
    // prove a new row.
    EXPECT_EQ(event_names(), (std::vector<std::string>{"history-updated", "latency-report"}));

    // The log must be written out before the files are read, or the warning might still be missing
    // from them.
    flush_logging();
    std::string log;
    // Reads whatever files lie in the log folder, so the test does not depend on their names.
    for (const auto& file : std::filesystem::directory_iterator(*log_dir())) {
        std::ifstream in(file.path());
        log.append(std::istreambuf_iterator<char>(in), {});
    }
    // Level, origin, message and error field are looked for separately, so the layout of the line
    // and its time stamp may change.
    EXPECT_NE(log.find("WARN"), std::string::npos) << log;
    EXPECT_NE(log.find("zonvo_lib::commands"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to save history entry"), std::string::npos) << log;
    EXPECT_NE(log.find("error="), std::string::npos) << log;
}

// The limit is in bytes. In the third case byte 3 falls between the two bytes of a character, so
// the cut goes back to 2; the three-byte character cut at 4 also goes back to 2. The four-byte one
// ends exactly at 6 and is kept whole. A limit beyond the end leaves the text as it is.
TEST(PipelineSteps, CutNeverSplitsACharacter) {
    const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
        {"abc", 10, "abc"},
        {"abcdef", 3, "abc"},
        {"ab\xc3\xa9", 3, "ab"},
        {"ab\xe2\x82\xac", 4, "ab"},
        {"ab\xf0\x9f\x98\x80z", 6, "ab\xf0\x9f\x98\x80"},
        {"", 0, ""},
    };
    for (const auto& [text, max, cut] : cases)
        EXPECT_EQ(cut_at_character_boundary(text, max), cut) << text;
}

// 1.2345 s is 1234.5 ms and loses its fraction. Negative values and NaN give 0. 1e30 s exceeds the
// range of 64 bits and gives the largest value, as converting such a float directly is undefined
// in C++.
TEST(PipelineSteps, DurationTruncatesAndSaturates) {
    EXPECT_EQ(duration_ms_from_secs(1.2345f), 1234u);
    EXPECT_EQ(duration_ms_from_secs(0.0f), 0u);
    EXPECT_EQ(duration_ms_from_secs(-3.0f), 0u);
    EXPECT_EQ(duration_ms_from_secs(std::nanf("")), 0u);
    EXPECT_EQ(duration_ms_from_secs(1e30f), std::numeric_limits<std::uint64_t>::max());
}

TEST(PipelineSteps, LatencyReportNamesTheModeAndFourDurations) {
    const std::vector<std::pair<TranscriptionMode, std::string>> modes = {
        {TranscriptionMode::Local, "local"},
        {TranscriptionMode::CloudGroq, "groq"},
        {TranscriptionMode::CloudDeepgram, "deepgram"}};
    for (const auto& [mode, name] : modes) {
        // Compared as text, so the order of the fields is fixed too. The total of 4 is not the sum
        // of the other durations, which shows that it is passed through and not worked out here.
        EXPECT_EQ(
            to_json_text(latency_report_to_json(LatencyReport{mode, 1, 2, 3, 4})),
            R"({"mode":")" + name + R"(","audio_ms":1,"transcribe_ms":2,"llm_ms":3,"total_ms":4})");
    }
}

// The kind decides and the text does not: the refused cases mention "network", "timeout" and
// "connect", but in those the server did answer, so advice about the internet connection would
// mislead the user.
TEST(PipelineSteps, OnlyTransportFailuresAreConnectionProblems) {
    using Kind = TranscriptionErrorKind;
    EXPECT_TRUE(is_connection_problem({Kind::NetworkError, "Request timed out"}));
    EXPECT_TRUE(is_connection_problem({Kind::NetworkError, "Failed to connect to Zonvo servers"}));
    EXPECT_FALSE(
        is_connection_problem({Kind::AuthenticationFailed, "Invalid API key: network key"}));
    EXPECT_FALSE(is_connection_problem(
        {Kind::TranscriptionFailed, "Server error (504 Gateway Timeout): upstream timeout"}));
    EXPECT_FALSE(is_connection_problem(
        {Kind::RateLimitExceeded, "Proxy returned status 429 Too Many Requests: connect later"}));
}

}  // namespace
}  // namespace zonvo
