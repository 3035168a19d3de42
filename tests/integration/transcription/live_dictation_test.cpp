// Live dictations through the commands, as the minibar sends them: the recording played by the
// capture double, Deepgram's listen endpoint faked on loopback TLS, the real database.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include "audio/capture_service.h"
#include "audio/recorder.h"
#include "eventually.h"
#include "fake_deepgram_live.h"
#include "pipeline_fixture.h"
#include "platform/fake_audio_capture.h"
#include "process_log.h"
#include "transcription/live_stream.h"
#include "transcription/service_endpoints.h"

namespace zonvo {
namespace {

using namespace std::chrono_literals;
using testing::after_audio;
using testing::eventually;
using testing::FakeDeepgramLive;
using testing::FakeLiveScript;
using testing::live_result;
using testing::LiveConnectionRecord;
using testing::on_close;
using testing::on_open;
using Mode = FakeLiveScript::Mode;

// The same key goes into the app's state and into the fake's script, so the opening is accepted
// unless a case changes the key or has the fake refuse.
const std::string kKey = "dg_live_test_key_0123456789";

// A second of sound that never repeats itself, in 10 ms blocks played at the pace of real time:
// the first words are in its first blocks.
std::vector<float> speech_samples() {
    // 16000 samples are one second at the 16000 Hz that the fake microphone declares.
    std::vector<float> s(16000);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const float t = static_cast<float>(i) / 16000.0f;
        // The pitch rises with time, so a lost, repeated or shifted block would show as differing
        // samples. The amplitude of 0.6 stays inside the range of -1 to 1, which keeps the
        // conversion to 16 bits free of clipping.
        s[i] = 0.6f * std::sin(2.0f * 3.14159265f * (150.0f + 400.0f * t) * t);
    }
    return s;
}

// Joins the fake microphone, the app's recorder and live session, and the fake service. A test
// changes the script, the microphone or the settings first, then sends the start and stop commands
// and compares three views: the command's reply, the events the page would get, and what the
// service recorded about its connections.
class LiveDictation : public testing::PipelineFixture {
  protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        capture_ = std::make_shared<FakeAudioCapture>();
        add_microphone({});
        std::vector<FakeCaptureBlock> blocks;
        const auto speech = speech_samples();
        // 160 samples at 16000 Hz last 10 ms, the same as the time given with the block, so the
        // 100 blocks take about a second to play.
        for (std::size_t at = 0; at < speech.size(); at += 160)
            blocks.push_back({std::vector<float>(speech.begin() + at, speech.begin() + at + 160),
                              std::nullopt, 10ms});
        capture_->set_script(std::move(blocks));
        set_audio_capture(capture_);
        AppState& s = app_.state();
        s.transcription_mode.set(TranscriptionMode::CloudDeepgram);
        s.deepgram_api_key.set(kKey);
        // With both kinds of later processing off, the text of a stop can be compared word for
        // word with the results the fake sent.
        s.llm_processing.set(false);
        s.smart_formatting.set(false);
        serve({});
    }
    void TearDown() override {
        {
            // The recorder's lock lasts for this inner scope and is released before the wait for
            // the connections begins. Some tests end with a recording still running, which is
            // stopped here.
            auto recorder = app_.state().recorder.lock();
            if (recorder->is_recording()) (void)stop_recorder(*recorder);
        }
        // Drops the app's hold on a session that a test left open, so that its connection can
        // close and the count below can reach zero.
        app_.state().live_session.set(nullptr);
        // The count takes no stream as argument, so a connection left over here would also be
        // counted by the next test that expects zero.
        EXPECT_TRUE(eventually([] { return open_live_connections() == 0; }, 8s))
            << open_live_connections() << " live connections still open";
        set_audio_capture(nullptr);
        // The fake goes after the wait, so the connections have to end while the service is still
        // there, not because it vanished.
        live_.reset();
        PipelineFixture::TearDown();
    }

    // With a start_error the device is listed and is the default, but opening it fails with that
    // text. Its format, 16000 Hz and one channel, is the one speech_samples is made in, so a test
    // can compare the sound sample by sample.
    void add_microphone(std::optional<std::string> start_error) {
        capture_->add_device(FakeDevice{AudioInputDevice{"mic", "Test Mic"},
                                        AudioInputConfig{16000, 1}, std::nullopt, std::nullopt,
                                        std::move(start_error)});
        capture_->set_default("mic");
    }

    // Replaces the fake and points the base address at the new one, so it has to run before the
    // start command that should reach it. The script's key is overwritten with kKey. A new fake
    // starts with an empty list of connections, which is why tests that call this in a loop can
    // count from zero.
    void serve(FakeLiveScript script) {
        script.key = kKey;
        live_ = std::make_unique<FakeDeepgramLive>(testing::shared_test_ca(), std::move(script));
        ::setenv(kDeepgramBaseUrlVariable, live_->base_url().c_str(), 1);
    }

    // Runs a command on a thread of its own, so the test can act while the command is still
    // waiting. The future comes from std::async, whose destructor waits for the thread, so a
    // command cannot outlive the test body that holds its future.
    std::future<testing::Reply> call_later(const std::string& name) {
        return std::async(std::launch::async, [this, name] { return call(name); });
    }

    // Gives the payloads of one event in the order they were emitted. The list grows over the
    // whole test and is not reset by serve, so a test with several cases has to count from where
    // the case began.
    std::vector<Json> payloads(const std::string& event) {
        std::vector<Json> out;
        for (const auto& e : shell_.emitted())
            if (e.event == event) out.push_back(e.payload);
        return out;
    }
    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        for (const auto& p : payloads("streaming-status")) out.push_back(p["status"]);
        return out;
    }
    // Counts interim and final results alike and accepts more than n, so a caller that needs an
    // exact list has to compare the payloads itself.
    bool transcripts(std::size_t n) {
        return eventually([&] { return payloads("streaming-transcript").size() >= n; }, 5s);
    }
    bool recording() { return app_.state().recorder.lock()->is_recording(); }
    // Waits until the connection at this index has ended, then returns a copy of its record. If
    // the time runs out the expectation fails, and a connection that did not come gives an empty
    // record, so the caller's later checks do not read past the end of the list.
    LiveConnectionRecord ended_connection(std::size_t index = 0) {
        EXPECT_TRUE(live_->wait_until(
            [&](const auto& c) { return c.size() > index && c[index].ended; }, 8s));
        auto all = live_->connections();
        return all.size() > index ? all[index] : LiveConnectionRecord{};
    }

    std::shared_ptr<FakeAudioCapture> capture_;
    std::unique_ptr<FakeDeepgramLive> live_;
};

TEST_F(LiveDictation, StartRefusesWhatCannotStream) {
    struct Case {
        bool privacy;
        TranscriptionMode mode;
        std::string key;
        std::string reply;
    };
    // The first row shows that privacy comes before the other checks: its mode cannot stream and
    // its key is empty, yet the reply speaks of Privacy Mode.
    for (const auto& c : std::vector<Case>{
             {true, TranscriptionMode::CloudGroq, "", "Streaming not available in Privacy Mode"},
             {true, TranscriptionMode::CloudDeepgram, kKey,
              "Streaming not available in Privacy Mode"},
             {false, TranscriptionMode::CloudGroq, kKey,
              "Current transcription mode doesn't support streaming"},
             {false, TranscriptionMode::Local, kKey,
              "Current transcription mode doesn't support streaming"},
             {false, TranscriptionMode::CloudDeepgram, "", "Deepgram API key not configured"},
         }) {
        app_.state().privacy_mode.set(c.privacy);
        app_.state().transcription_mode.set(c.mode);
        app_.state().deepgram_api_key.set(c.key);
        auto reply = call("start_streaming_recording");
        ASSERT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, c.reply);
        EXPECT_FALSE(recording());
    }
    // A refused start leaves no trace on the page, not even a "connecting", and reaches no
    // service.
    EXPECT_TRUE(payloads("streaming-status").empty());
    EXPECT_TRUE(live_->connections().empty());
}

TEST_F(LiveDictation, TheFirstWordsReachTheServiceThoughTheConnectionOpensLate) {
    // The script plays for about a second, so roughly 70 of its 100 blocks are captured while the
    // service still holds back its answer. They have to be kept until the stream opens.
    serve({.handshake_delay = 700ms});
    const auto began = std::chrono::steady_clock::now();
    // The start replies once the stream is open, so this call takes at least the 700 ms of the
    // handshake while the recording already runs.
    auto started = call("start_streaming_recording");
    ASSERT_TRUE(started.ok) << started.error;
    EXPECT_GE(std::chrono::steady_clock::now() - began, 700ms)
        << "the start replied before the stream opened";
    ASSERT_TRUE(capture_->wait_scripts_played(1));
    // Gives the end of the script time to pass from the capture to the stream before the stop.
    std::this_thread::sleep_for(150ms);
    auto stopped = call("stop_streaming_recording");
    ASSERT_TRUE(stopped.ok) << stopped.error;

    auto c = ended_connection();
    // Everything recorded, from its very first sample, in order; the first 700 ms were spoken
    // before the service had answered the opening.
    const auto speech = speech_samples();
    auto heard = c.samples();
    // The service may have heard more than the script's 16000 samples. The comparison below covers
    // those and leaves the rest unchecked.
    ASSERT_GE(heard.size(), speech.size());
    std::size_t differing = 0;
    // A sample is scaled by 32767 and cut to a whole number, so 0.5 becomes 16383. Differences are
    // counted and reported once, which keeps a shifted stream from printing thousands of failures.
    for (std::size_t i = 0; i < speech.size(); ++i)
        if (heard[i] != static_cast<std::int16_t>(speech[i] * 32767.0f)) ++differing;
    EXPECT_EQ(differing, 0u);
    ASSERT_FALSE(c.frame_times.empty());
    // 50 ms less than the scripted delay, to allow for the moment at which the fake notes the
    // request.
    EXPECT_GE(c.frame_times.front() - c.request_at, 650ms)
        << "no audio should arrive before the opening";
    // 3200 bytes are 1600 samples of 16 bits, or 100 ms: ten blocks of the capture go out as one
    // message.
    EXPECT_EQ(c.frame_sizes.front(), 3200u);
}

TEST_F(LiveDictation, ASecondStartLeavesTheRunningDictationAlone) {
    // This result is sent at the opening and needs no audio, so the first dictation has text
    // before the second start is tried.
    serve({.messages = {on_open(live_result("First part.", true))}});
    ASSERT_TRUE(call("start_streaming_recording").ok);
    ASSERT_TRUE(transcripts(1));

    auto again = call("start_streaming_recording");
    ASSERT_FALSE(again.ok);
    // Comparing the whole record also shows that no service is named: the refusal is about the
    // recorder, not about Deepgram.
    EXPECT_EQ(again.error_record,
              (Json{{"message", "Already recording"}, {"kind", "already_recording"}}));
    EXPECT_EQ(live_->connections().size(), 1u) << "the refused start connected";
    // A second "connecting" here would tell the page that the running dictation had begun anew.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"connecting", "connected"}));
    EXPECT_TRUE(recording());

    // The running dictation still streams, hears and ends as usual.
    const std::size_t frames = live_->connections()[0].frame_sizes.size();
    // Compares with the number of messages counted after the refusal, since audio sent before it
    // would prove nothing about the dictation still running.
    EXPECT_TRUE(
        live_->wait_until([&](const auto& c) { return c[0].frame_sizes.size() > frames; }, 3s));
    live_->send(live_result("Second part.", true));
    ASSERT_TRUE(transcripts(2));
    auto stopped = call("stop_streaming_recording");
    ASSERT_TRUE(stopped.ok) << stopped.error;
    // The two final segments, one from before the refused start and one from after it, are joined
    // by a blank.
    EXPECT_EQ(stopped.value["text"], "First part. Second part.");
    EXPECT_EQ(stopped.value["success"], true);
    EXPECT_TRUE(ended_connection().close_received);
}

TEST_F(LiveDictation, AMicrophoneThatCannotBeOpenedLeavesNoConnectionOpen) {
    // Nothing can ever be sent on the stream: it is closed at once, not when the key goes up.
    capture_ = std::make_shared<FakeAudioCapture>();
    // The default device now fails as it opens. The capture built in SetUp is replaced as a whole,
    // so its working microphone is out of reach.
    add_microphone("The device is gone");
    set_audio_capture(capture_);
    auto started = call("start_streaming_recording");
    // The start succeeds although the device does not open, since its reply depends on the stream.
    // The device's error is held until the stop.
    ASSERT_TRUE(started.ok) << started.error;
    // No stop has been sent yet, so the end of the connection seen here comes from the failure of
    // the device.
    auto c = ended_connection();
    EXPECT_TRUE(c.close_received);
    EXPECT_TRUE(c.audio.empty());
    EXPECT_TRUE(eventually([] { return open_live_connections() == 0; }, 5s));
    EXPECT_TRUE(recording()) << "the recording lasts until the user stops it";

    // The stop reports the device's failure, by kind as every stop does.
    auto stopped = call("stop_streaming_recording");
    ASSERT_FALSE(stopped.ok);
    EXPECT_NE(stopped.error.find("The device is gone"), std::string::npos) << stopped.error;
    EXPECT_EQ(stopped.error_record, (Json{{"message", stopped.error}, {"kind", "unknown"}}));
    // The failed stop also clears the session, so nothing of this dictation is left for the next
    // start.
    EXPECT_TRUE(app_.state().live_session.get() == nullptr);
    EXPECT_EQ(live_->connections().size(), 1u);
}

TEST_F(LiveDictation, AMicrophoneThatFailsLetsTheConnectionGoWithoutWaitingForTheStop) {
    // Half a second of speech, then the device is gone; the key is still held.
    const auto speech = speech_samples();
    // 8000 samples in blocks of 160 make 50 blocks, and the block added after them carries no
    // sound but the error that ends the capture.
    std::vector<FakeCaptureBlock> blocks;
    for (std::size_t at = 0; at < 8000; at += 160)
        blocks.push_back({std::vector<float>(speech.begin() + at, speech.begin() + at + 160),
                          std::nullopt, 10ms});
    blocks.push_back({{}, "The device was unplugged", 0ms});
    capture_->set_script(std::move(blocks));
    // The fake sends its text in answer to the close message. Finding that text at the stop
    // therefore shows both that the stream was closed properly and that results were still taken
    // in afterwards.
    serve({.messages = {on_close(live_result("Said before it went.", true))}});

    ASSERT_TRUE(call("start_streaming_recording").ok);
    auto c = ended_connection();
    EXPECT_TRUE(c.close_received);
    // Counts what reached the service: the 50 blocks before the error, with nothing lost and
    // nothing added.
    EXPECT_EQ(c.samples().size(), 8000u) << "what was recorded before the failure went out";
    EXPECT_TRUE(recording()) << "the recording lasts until the user stops it";

    // Unlike a device that fails to open, one that fails after words were heard gives a stop that
    // succeeds with those words.
    auto stopped = call("stop_streaming_recording");
    ASSERT_TRUE(stopped.ok) << stopped.error;
    EXPECT_EQ(stopped.value["text"], "Said before it went.");
    EXPECT_EQ(live_->connections().size(), 1u);
}

TEST_F(LiveDictation, AConnectionThatBreaksEndsBothSidesAndTheStopKeepsWhatCameBefore) {
    // The result is due after 200 ms of audio and the drop after 400 ms, so there is a text to
    // keep when the connection breaks.
    serve({.mode = Mode::Drop,
           .drop_after_audio = 400ms,
           .messages = {after_audio(200ms, live_result("Said in time.", true))}});
    testing::LogFile::instance().mark();
    ASSERT_TRUE(call("start_streaming_recording").ok);
    // The third status follows "connecting" and "connected" and tells how the stream ended.
    ASSERT_TRUE(eventually([&] { return statuses().size() == 3; }, 5s));
    const std::string cause =
        "WebSocket error: WebSocket protocol error: Connection reset without closing handshake";
    // The page gets the text along with a kind and the service, so it can tell a network failure
    // without reading the message.
    EXPECT_EQ(payloads("streaming-status").back(), (Json{{"status", "error"},
                                                         {"error", cause},
                                                         {"kind", "network_error"},
                                                         {"service", "deepgram"}}));
    EXPECT_TRUE(eventually([] { return open_live_connections() == 0; }, 2s));
    EXPECT_TRUE(recording()) << "the recording goes on until the user stops it";
    // The rest of the dictation is lost: the log says when and why.
    const std::string log = testing::LogFile::instance().since_mark();
    const auto logged = log.find("Live connection lost during a dictation");
    ASSERT_NE(logged, std::string::npos) << log;
    EXPECT_NE(log.find(cause, logged), std::string::npos) << log;
    // Searches backwards from the message, because the level stands before it in the log.
    EXPECT_NE(log.rfind("WARN", logged), std::string::npos) << log;

    auto stopped = call("stop_streaming_recording");
    ASSERT_TRUE(stopped.ok) << stopped.error;
    // A broken connection does not turn the stop into a failure as long as final words came before
    // it.
    EXPECT_EQ(stopped.value["text"], "Said in time.");
    EXPECT_EQ(stopped.value["success"], true);
}

TEST_F(LiveDictation, AConnectionLostBeforeAnyWordIsToldAtTheStopAsTheBatchRoadTellsIt) {
    struct Case {
        const char* name;
        FakeLiveScript script;
        std::function<void()> cut;  // what the service does once audio flows
        Json reply;                 // the stop's result, or its error record
        // Says whether the command itself succeeds. A dropped network gives a successful call
        // whose result has success false and a notice as its text, while a stream closed by the
        // service gives an error record.
        bool ok;
    };
    // The closing function reads live_ when it is called, not when this table is built, so it acts
    // on the fake that serves its own case.
    const std::vector<Case> cases = {
        {"the network drops it",
         {.mode = Mode::Drop, .drop_after_audio = 200ms},
         [] {},
         Json{
             {"text", "[No internet connection. Try switching to Local transcription in Settings]"},
             {"raw_text", ""},
             {"success", false},
             {"should_inject", false}},
         true},
        {"the service ends the stream early",
         {},
         [&] { live_->close_connections(); },
         Json{{"message", "Streaming error: The service closed the stream (1000)"},
              {"kind", "transcription_failed"},
              {"service", "deepgram"}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.script);
        // Events of the earlier case are still in the list, so the three statuses of this one are
        // counted from here.
        const std::size_t before = statuses().size();
        testing::LogFile::instance().mark();
        ASSERT_TRUE(call("start_streaming_recording").ok);
        // The connection is cut after audio has arrived, which makes this a loss in the middle of
        // a dictation and not a failed opening.
        ASSERT_TRUE(live_->wait_until([](const auto& r) { return !r.back().audio.empty(); }, 5s));
        c.cut();
        ASSERT_TRUE(eventually([&] { return statuses().size() == before + 3; }, 5s));
        EXPECT_TRUE(recording());
        EXPECT_NE(testing::LogFile::instance().since_mark().find(
                      "Live connection lost during a dictation"),
                  std::string::npos);

        auto stopped = call("stop_streaming_recording");
        ASSERT_EQ(stopped.ok, c.ok) << stopped.error;
        if (c.ok) {
            // Compares the listed fields alone, because the result also carries a duration that
            // differs from run to run. That one is checked below to be above zero.
            for (const auto& [key, value] : c.reply.items())
                EXPECT_EQ(stopped.value[key], value) << key;
            EXPECT_GT(stopped.value["duration_ms"].get<std::uint64_t>(), 0u);
        } else {
            EXPECT_EQ(stopped.error_record, c.reply);
        }
        EXPECT_FALSE(recording());
    }
    // Neither case leaves a row in the history, so the notice about the missing network is not
    // stored as if it had been dictated.
    EXPECT_TRUE(history().empty());
    EXPECT_FALSE(last_event("history-updated"));
}

TEST_F(LiveDictation, AStartWhoseStreamFailsIsUndoneAndSaysWhyInTheLog) {
    struct Case {
        const char* name;
        std::function<void()> set_up;
        std::string reply;
        // True when the failure comes from the service's answer. The other two cases fail while
        // the request is being built, before the fake sees a connection.
        bool connects;
    };
    // A line break in the key would end the Authorization header and begin a new one, so the key
    // is refused while the request is built. The last address opens a bracket for an IPv6 host and
    // does not close it.
    const std::vector<Case> cases = {
        {"the service refuses the key", [&] { serve({.mode = Mode::Refuse}); },
         "WebSocket error: Connection failed: HTTP error: 401 Unauthorized", true},
        {"a key a header cannot carry",
         [&] {
             serve({});
             app_.state().deepgram_api_key.set("dg_key\nInjected: 1");
         },
         "WebSocket error: Invalid API key: failed to parse header value", false},
        {"an address that cannot be used",
         [&] {
             serve({});
             ::setenv(kDeepgramBaseUrlVariable, "https://[::1", 1);
         },
         "WebSocket error: Failed to build request: URL error: invalid IPv6 address", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the good key back before the case's own set-up, since the case before may have
        // stored a bad one. After the set-up it would undo the case.
        app_.state().deepgram_api_key.set(kKey);
        c.set_up();
        testing::LogFile::instance().mark();
        const std::size_t statuses_before = statuses().size();
        auto started = call("start_streaming_recording");
        ASSERT_FALSE(started.ok);
        EXPECT_EQ(started.error, c.reply);
        EXPECT_FALSE(recording());
        // Being undone means that both halves are gone: the recorder is idle and no session is
        // kept.
        EXPECT_TRUE(app_.state().live_session.get() == nullptr);
        auto all = statuses();
        // The failure is told by the command's reply, so "connecting" is followed by no error
        // event.
        EXPECT_EQ(std::vector<std::string>(all.begin() + statuses_before, all.end()),
                  (std::vector<std::string>{"connecting"}));
        EXPECT_EQ(live_->connections().size(), c.connects ? 1u : 0u);
        EXPECT_TRUE(eventually([] { return open_live_connections() == 0; }, 5s));
        const std::string log = testing::LogFile::instance().since_mark();
        // The log holds both ends of the attempt, the start and the reason why it gave no text.
        EXPECT_NE(log.find("Dictation started"), std::string::npos) << log;
        EXPECT_NE(log.find("Dictation not transcribed"), std::string::npos) << log;
        EXPECT_NE(log.find(c.reply), std::string::npos) << log;
        EXPECT_EQ(log.find("Injected"), std::string::npos) << "the key itself is never logged";
    }

    // After three failed starts a good key and a new fake are enough for a dictation to begin. It
    // is left running, and TearDown stops it.
    app_.state().deepgram_api_key.set(kKey);
    serve({});
    ASSERT_TRUE(call("start_streaming_recording").ok) << "the next start is not held up";
}

// Checks the kind that goes with the message. Refusals of the key give authentication_failed, 429
// gives rate_limit_exceeded, other bad answers give transcription_failed, and a service that
// cannot be reached gives network_error.
TEST_F(LiveDictation, AStartThatCannotConnectIsToldByKindAndServiceAsTheBatchRoadTellsIt) {
    struct Case {
        const char* name;
        std::function<void()> set_up;
        std::string message;
        std::string kind;
    };
    // Has the fake answer the opening with this HTTP status in place of the upgrade.
    auto refuse = [&](int status) { serve({.mode = Mode::Refuse, .refuse_status = status}); };
    const std::string failed = "WebSocket error: Connection failed: ";
    const std::vector<Case> cases = {
        {"a key the service refuses", [&] { refuse(401); }, failed + "HTTP error: 401 Unauthorized",
         "authentication_failed"},
        {"a key without the right", [&] { refuse(403); }, failed + "HTTP error: 403 Forbidden",
         "authentication_failed"},
        {"a key a header cannot carry",
         [&] { app_.state().deepgram_api_key.set("dg_key\nInjected: 1"); },
         "WebSocket error: Invalid API key: failed to parse header value", "authentication_failed"},
        {"too many requests", [&] { refuse(429); }, failed + "HTTP error: 429 Too Many Requests",
         "rate_limit_exceeded"},
        {"a failing service", [&] { refuse(500); },
         failed + "HTTP error: 500 Internal Server Error", "transcription_failed"},
        {"a service that is down", [&] { refuse(503); },
         failed + "HTTP error: 503 Service Unavailable", "transcription_failed"},
        {"a service that gets the handshake wrong", [&] { serve({.wrong_accept = true}); },
         failed +
             "WebSocket protocol error: the answer's Sec-WebSocket-Accept does not match the key",
         "transcription_failed"},
        {"a name that resolves to nothing",
         [&] { ::setenv(kDeepgramBaseUrlVariable, "https://zonvo..invalid", 1); },
         failed + "IO error: could not resolve to any address", "network_error"},
        {"nothing listening",
         [&] {
             // The temporary fake is destroyed at the end of this statement, which leaves a port
             // number with no listener behind it.
             const auto port = FakeDeepgramLive(testing::shared_test_ca(), {}).port();
             ::setenv(kDeepgramBaseUrlVariable,
                      ("https://127.0.0.1:" + std::to_string(port)).c_str(), 1);
         },
         failed + "IO error: Connection refused", "network_error"},
        {"no key stored", [&] { app_.state().deepgram_api_key.set(""); },
         "Deepgram API key not configured", "no_api_key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the address and the key back to working values, so a case changes just the one
        // thing it is about.
        serve({});
        app_.state().deepgram_api_key.set(kKey);
        c.set_up();
        auto started = call("start_streaming_recording");
        ASSERT_FALSE(started.ok);
        // Deepgram is named as the service even where no connection was tried, as with no key
        // stored.
        EXPECT_EQ(started.error_record,
                  (Json{{"message", c.message}, {"kind", c.kind}, {"service", "deepgram"}}));
        EXPECT_FALSE(recording());
        EXPECT_TRUE(eventually([] { return open_live_connections() == 0; }, 5s));
    }
}

TEST_F(LiveDictation, AReleaseRightAfterTheLastWordStillGetsThem) {
    // The service finalises only when the stream is closed, as it does when the key goes up
    // before it has heard any silence.
    serve({.messages = {on_close(live_result("Every last word.", true))}});
    ASSERT_TRUE(call("start_streaming_recording").ok);
    // The stop follows the last block with no pause, so the final text can come from nothing but
    // the answer to the close message.
    ASSERT_TRUE(capture_->wait_scripts_played(1));
    auto stopped = call("stop_streaming_recording");
    ASSERT_TRUE(stopped.ok) << stopped.error;
    EXPECT_EQ(stopped.value["text"], "Every last word.");
    EXPECT_EQ(stopped.value["success"], true);
    EXPECT_TRUE(ended_connection().close_received);
}

TEST_F(LiveDictation, AServiceThatStopsReadingDoesNotHoldTheStop) {
    // Four minutes of speech, played a hundred times faster than spoken: more than the sockets
    // on either side can hold (a few megabytes) once the service reads nothing.
    const auto speech = speech_samples();
    std::vector<FakeCaptureBlock> blocks;
    // 240 seconds in blocks of 1600 samples are 2400 blocks, or 7.68 million bytes as 16-bit
    // sound. At 1 ms for a block of 100 ms they play in a few seconds.
    for (int second = 0; second < 240; ++second)
        for (std::size_t at = 0; at < speech.size(); at += 1600)
            blocks.push_back({std::vector<float>(speech.begin() + at, speech.begin() + at + 1600),
                              std::nullopt, 1ms});
    capture_->set_script(std::move(blocks));
    serve({.mode = Mode::Deaf});

    ASSERT_TRUE(call("start_streaming_recording").ok);
    // The fake still sends while it reads nothing, so there is a text that the stop has to bring
    // back.
    live_->send(live_result("Heard so far.", true));
    ASSERT_TRUE(transcripts(1));
    ASSERT_TRUE(capture_->wait_scripts_played(1));

    const auto began = std::chrono::steady_clock::now();
    auto stopped = call("stop_streaming_recording");
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(stopped.ok) << stopped.error;
    EXPECT_EQ(stopped.value["text"], "Heard so far.");
    // The stop may spend kLiveDrainLimit on sending what is left. The further 2500 ms cover the
    // rest of its work and a slow machine.
    EXPECT_LT(took, kLiveDrainLimit + 2500ms) << "the stop waited for a stalled connection";
    // Checked without waiting: the connection has to be gone by the time the stop replies.
    EXPECT_EQ(open_live_connections(), 0u) << "the stalled connection outlived the stop";
}

TEST_F(LiveDictation, StopReturnsTheFinalTextAndKeepsItInTheHistory) {
    // The service's results follow what the client does, never the clock: the first comes with
    // the audio, the next once the page has shown the first (results that come together would be
    // shown together), the last in answer to the end of the stream.
    serve({.messages = {after_audio(100ms, live_result("the meeting", false)),
                        on_close(live_result("to Thursday.", true))}});
    ASSERT_TRUE(call("start_streaming_recording").ok);
    ASSERT_TRUE(transcripts(1));
    // Sent by hand after the first event was seen, so that the interim and this final text reach
    // the page as two events.
    live_->send(live_result("The meeting moves", true));
    ASSERT_TRUE(transcripts(2));
    ASSERT_TRUE(capture_->wait_scripts_played(1));
    auto stopped = call("stop_streaming_recording");
    ASSERT_TRUE(stopped.ok) << stopped.error;
    // Built from the final segments "The meeting moves" and "to Thursday.". The interim "the
    // meeting" was replaced by the first of them and adds nothing.
    EXPECT_EQ(stopped.value["text"], "The meeting moves to Thursday.");
    EXPECT_EQ(stopped.value["raw_text"], "The meeting moves to Thursday.");
    EXPECT_EQ(stopped.value["success"], true);
    EXPECT_EQ(stopped.value["should_inject"], true);
    // The script lasts about a second, and 900 ms leaves some room for timing.
    EXPECT_GE(stopped.value["duration_ms"].get<std::uint64_t>(), 900u);
    EXPECT_EQ(payloads("streaming-transcript"),
              (std::vector<Json>{Json{{"text", "the meeting"}, {"is_final", false}},
                                 Json{{"text", "The meeting moves"}, {"is_final", true}},
                                 Json{{"text", "to Thursday."}, {"is_final", true}}}));
    auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].raw_text, "The meeting moves to Thursday.");
    EXPECT_TRUE(last_event("history-updated"));
    // "disconnected" is waited for because it may be emitted after the stop has replied.
    ASSERT_TRUE(eventually([&] { return statuses().size() == 3; }, 3s));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"connecting", "connected", "disconnected"}));
}

TEST_F(LiveDictation, StopWithoutTextIsNoSuccessAndNoHistory) {
    // The one result is an interim one, which counts as no text: the page may show "mm", but a
    // stop returns final segments.
    serve({.messages = {after_audio(100ms, live_result("mm", false))}});
    ASSERT_TRUE(call("start_streaming_recording").ok);
    ASSERT_TRUE(capture_->wait_scripts_played(1));
    auto stopped = call("stop_streaming_recording");
    // An empty dictation is no error. The command succeeds, and success and should_inject tell the
    // caller that there is nothing to paste.
    ASSERT_TRUE(stopped.ok) << stopped.error;
    EXPECT_EQ(stopped.value["text"], "");
    EXPECT_EQ(stopped.value["raw_text"], "");
    EXPECT_EQ(stopped.value["success"], false);
    EXPECT_EQ(stopped.value["should_inject"], false);
    EXPECT_TRUE(history().empty());
    EXPECT_FALSE(last_event("history-updated"));
}

TEST_F(LiveDictation, AStopWhileTheConnectionOpensStillDeliversTheWords) {
    // A third of a second of speech, all of it said and the key let go before the service answers.
    const auto speech = speech_samples();
    std::vector<FakeCaptureBlock> blocks;
    // 5280 samples are 33 blocks of 10 ms, so the whole recording is over after 330 ms.
    for (std::size_t at = 0; at < 5280; at += 160)
        blocks.push_back({std::vector<float>(speech.begin() + at, speech.begin() + at + 160),
                          std::nullopt, 10ms});
    capture_->set_script(std::move(blocks));
    // The fake reads the request and keeps its answer back until open_held is called. The order of
    // events thus depends on the test and not on a delay.
    serve({.hold_opening = true, .messages = {on_close(live_result("Quick words.", true))}});
    // The start does not reply before the stream opens, so calling it on this thread would block
    // the test for good.
    auto start = call_later("start_streaming_recording");
    ASSERT_TRUE(capture_->wait_scripts_played(1));
    // A filled target shows that the request has arrived, and opened still being false shows that
    // it is unanswered.
    ASSERT_TRUE(live_->wait_until(
        [](const auto& c) { return c.size() == 1 && !c[0].target.empty() && !c[0].opened; }, 5s));
    auto stop = call_later("stop_streaming_recording");
    // The recorder goes idle before the stop has its text. Waiting for that makes sure the stop is
    // under way before the service is allowed to answer.
    ASSERT_TRUE(eventually([&] { return !recording(); }, 5s));
    live_->open_held();
    auto stopped = stop.get();
    ASSERT_TRUE(stopped.ok) << stopped.error;
    EXPECT_EQ(stopped.value["text"], "Quick words.");
    // The start succeeds too, although its recording had already been stopped by the time the
    // stream opened.
    auto started = start.get();
    EXPECT_TRUE(started.ok) << started.error;
    EXPECT_FALSE(recording());
    auto c = ended_connection();
    // All of the recording went out, though the stop came before the service had answered.
    const auto recorded_ms = stopped.value["duration_ms"].get<std::uint64_t>();
    EXPECT_GT(recorded_ms, 0u);
    // 16000 samples of two bytes make 32 bytes for a millisecond, so the 330 ms of the script come
    // to 10560 bytes.
    EXPECT_GE(c.audio.size() / 32, recorded_ms) << "the audio said before the stop did not go out";
}

TEST_F(LiveDictation, AStopOvertakenByANewerDictationIsKeptButNotPasted) {
    // The service answers nothing at the end, not even the close: the stop waits its full while
    // for the last results, and the user begins the next dictation meanwhile.
    serve({.messages = {after_audio(100ms, live_result("Late words.", true))},
           .answer_close = false});
    ASSERT_TRUE(call("start_streaming_recording").ok);
    ASSERT_TRUE(capture_->wait_scripts_played(1));
    ASSERT_TRUE(transcripts(1));
    auto stop = call_later("stop_streaming_recording");
    // The newer start has to find the recorder idle, or it would be refused as already recording.
    ASSERT_TRUE(eventually([&] { return !recording(); }, 5s));
    // This is the ordinary recording, not the streaming one, so any newer dictation counts as
    // overtaking and the number of live connections stays as it was.
    auto newer = call("start_recording");
    ASSERT_TRUE(newer.ok) << newer.error;

    auto stopped = stop.get();
    ASSERT_TRUE(stopped.ok) << stopped.error;
    EXPECT_EQ(stopped.value["text"], "Late words.");
    EXPECT_EQ(stopped.value["success"], true);
    // The text is kept in the result and in the history, but pasting it now would put it in the
    // middle of the newer dictation.
    EXPECT_EQ(stopped.value["should_inject"], false);
    auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].raw_text, "Late words.");
}

}  // namespace
}  // namespace zonvo
