// Local dictations with a running preview through the commands, with the recording played by the
// capture double and the real engine on a generated model: the start's refusals, the preview
// events while recording, the stop's reply and history row, the wait for the final pass, and the
// roads on which an earlier dictation could come back.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <thread>

#include "audio/capture_service.h"
#include "audio/recorder.h"
#include "fake_whisper_model.h"
#include "pipeline_fixture.h"
#include "platform/fake_audio_capture.h"
#include "transcription/local_streaming_commands.h"
#include "transcription/model_files.h"

namespace zonvo {
namespace {

namespace fs = std::filesystem;
using testing::fake_model_transcript;
using testing::FakeReply;
using namespace std::chrono_literals;

constexpr const char* kTiny = "ggml-tiny.en-q5_1.bin";

// Generated once for the program, copied into each test's models folder, removed at the end.
struct GeneratedModel {
    fs::path folder;
    fs::path file;
    GeneratedModel() {
        std::string pattern = (fs::temp_directory_path() / "zonvo-local-streaming-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        file = folder / "model.bin";
        EXPECT_EQ(testing::write_fake_whisper_model(file), "");
    }
    ~GeneratedModel() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};
const fs::path& generated_model() {
    static const GeneratedModel model;
    return model.file;
}

class LocalStreaming : public testing::PipelineFixture {
  protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        events_from_ = shell_.emitted().size();  // the shell outlives a TearDown and SetUp
        played_ = 0;
        capture_ = std::make_shared<FakeAudioCapture>();
        capture_->add_device(
            FakeDevice{AudioInputDevice{"mic", "Test Mic"}, AudioInputConfig{16000, 1}});
        capture_->set_default("mic");
        set_audio_capture(capture_);
        play(3.0);
        // The reply is the model's words as they are: clean-up would only add a period.
        app_.state().llm_processing.set(false);
    }
    void TearDown() override {
        {
            auto recorder = app_.state().recorder.lock();
            if (recorder->is_recording()) (void)stop_recorder(*recorder);
        }
        EXPECT_TRUE(previews_ended());
        set_audio_capture(nullptr);
        PipelineFixture::TearDown();
    }

    void install_model(const char* file_name = kTiny) {
        auto folder = models_dir(app_);
        ASSERT_TRUE(folder);
        fs::create_directories(*folder);
        fs::copy_file(generated_model(), *folder / file_name, fs::copy_options::overwrite_existing);
    }

    // What each recording from now on hears: a quiet tone of this many seconds.
    void play(double seconds) {
        std::vector<FakeCaptureBlock> blocks;
        const int count = static_cast<int>(seconds * 100);
        for (int b = 0; b < count; ++b) {
            std::vector<float> samples(160);
            for (int i = 0; i < 160; ++i)
                samples[i] =
                    0.2f * std::sin(2.0f * 3.14159265f * 300.0f * (b * 160 + i) / 16000.0f);
            blocks.push_back(FakeCaptureBlock{std::move(samples), std::nullopt, 0ms});
        }
        capture_->set_script(std::move(blocks));
    }

    // Waits until the recording has heard its whole script.
    void recorded() {
        ASSERT_TRUE(capture_->wait_scripts_played(++played_));
        std::this_thread::sleep_for(120ms);  // the worker's next drain takes the last block
    }

    // This test's events (since the last SetUp).
    std::vector<HeadlessShell::Emitted> emitted() {
        auto all = shell_.emitted();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(events_from_, all.size())),
                all.end()};
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& e : emitted()) out.push_back(e.event);
        return out;
    }
    std::vector<Json> transcripts() {
        std::vector<Json> out;
        for (const auto& e : emitted()) {
            if (e.event == "streaming-transcript") out.push_back(e.payload);
        }
        return out;
    }
    bool wait_for_interim(std::chrono::milliseconds limit = 60s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            for (const auto& t : transcripts()) {
                if (t["is_final"] == false) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    static bool previews_ended(std::chrono::milliseconds limit = 60s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (preview_threads_running() > 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(10ms);
        }
        return preview_threads_running() == 0;
    }
    bool recording() { return app_.state().recorder.lock()->is_recording(); }

    // A dictation through the commands, waiting for the preview before the stop.
    testing::Reply dictate_locally() {
        auto started = call("start_local_streaming_recording");
        EXPECT_TRUE(started.ok) << started.error;
        EXPECT_TRUE(started.value.is_null());
        recorded();
        EXPECT_TRUE(wait_for_interim());
        return call("stop_local_streaming_recording");
    }

    std::shared_ptr<FakeAudioCapture> capture_;
    int played_ = 0;
    std::size_t events_from_ = 0;
};

TEST_F(LocalStreaming, StartNeedsTheModelFileOfTheMode) {
    struct Case {
        const char* mode;
        const char* installed;  // nullptr: none
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"speed", nullptr, "Model not downloaded - go to Settings"},
        {"quality", kTiny, "Model not downloaded - go to Settings"},
        {"Quality", kTiny, std::nullopt},  // only "quality" exactly picks the larger model
        {"quality", "ggml-small.en-q5_1.bin", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " with " + (c.installed ? c.installed : "no model"));
        TearDown();
        SetUp();
        play(0);  // no audio: nothing to decode when the recording is stopped
        if (c.installed) install_model(c.installed);
        ASSERT_TRUE(call("set_local_model_mode", Json{{"mode", c.mode}}).ok);
        auto reply = call("start_local_streaming_recording");
        if (c.error) {
            EXPECT_FALSE(reply.ok);
            EXPECT_EQ(reply.error, *c.error);
            EXPECT_FALSE(recording());
            EXPECT_EQ(preview_threads_running(), 0u);
        } else {
            EXPECT_TRUE(reply.ok) << reply.error;
            EXPECT_TRUE(recording());
        }
    }

    // A stop with nothing recording is the recorder's refusal.
    TearDown();
    SetUp();
    auto stop = call("stop_local_streaming_recording");
    EXPECT_FALSE(stop.ok);
    EXPECT_EQ(stop.error, "No recording in progress");
}

TEST_F(LocalStreaming, PreviewWhileRecordingThenTheFinalTextAsTheReply) {
    for (bool privacy : {false, true}) {
        SCOPED_TRACE(privacy ? "privacy mode" : "normal");
        TearDown();
        SetUp();
        install_model();
        app_.state().privacy_mode.set(privacy);
        foreground_.window = ForegroundWindow{"general", "/usr/bin/slack"};

        auto reply = dictate_locally();
        ASSERT_TRUE(reply.ok) << reply.error;
        const std::string words = fake_model_transcript();
        EXPECT_EQ(reply.value["text"], words);
        EXPECT_EQ(reply.value["raw_text"], words);
        EXPECT_EQ(reply.value["success"], true);
        EXPECT_EQ(reply.value["should_inject"], true);
        EXPECT_EQ(reply.value["was_command"], false);
        EXPECT_EQ(reply.value["context"], "Chat");
        EXPECT_NEAR(reply.value["duration_ms"].get<double>(), 3000.0, 20.0);
        ASSERT_TRUE(previews_ended());  // a loaded machine may end the final pass after the wait

        // Three seconds: one interim pass after two, then the final pass.
        EXPECT_EQ(transcripts(), (std::vector<Json>{Json{{"text", words}, {"is_final", false}},
                                                    Json{{"text", words}, {"is_final", true}}}));
        auto rows = history();
        if (privacy) {
            EXPECT_TRUE(rows.empty());
            EXPECT_EQ(names(),
                      (std::vector<std::string>{"streaming-transcript", "streaming-transcript"}));
        } else {
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].raw_text, words);
            EXPECT_EQ(rows[0].processed_text, words);
            EXPECT_EQ(rows[0].context, "chat");
            EXPECT_EQ(names().back(), "history-updated");
        }
        EXPECT_TRUE(requests().empty());  // all on the machine
        EXPECT_FALSE(recording());
        EXPECT_FALSE(app_.state().local_preview_text.get().has_value());
    }
}

TEST_F(LocalStreaming, ASecondStartKeepsTheRunningDictation) {
    install_model();
    auto started = call("start_local_streaming_recording");
    ASSERT_TRUE(started.ok) << started.error;
    recorded();
    ASSERT_TRUE(wait_for_interim());

    auto second = call("start_local_streaming_recording");
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.error, "Already recording");
    EXPECT_EQ(preview_threads_running(), 1u);  // no second preview was started
    EXPECT_TRUE(recording());

    auto reply = call("stop_local_streaming_recording");
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value["text"], fake_model_transcript());
    EXPECT_EQ(reply.value["success"], true);
    EXPECT_EQ(history().size(), 1u);
}

TEST_F(LocalStreaming, AStopNeverHandsBackAnEarlierDictation) {
    install_model();
    app_.state().groq_api_key.set("gsk_test");
    server().set_handler(testing::routed(
        {{"/openai/v1/audio/transcriptions",
          testing::scripted({FakeReply::json(200, testing::groq_text("plain words"))})}}));
    const std::string words = fake_model_transcript();

    // A local dictation ends as it should, then a plain recording is stopped as a local one.
    auto first = dictate_locally();
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.value["text"], words);
    ASSERT_TRUE(call("start_recording").ok);
    recorded();
    auto after_plain = call("stop_local_streaming_recording");
    ASSERT_TRUE(after_plain.ok) << after_plain.error;
    EXPECT_EQ(after_plain.value["text"], "");
    EXPECT_EQ(after_plain.value["raw_text"], "");
    EXPECT_EQ(after_plain.value["success"], false);
    EXPECT_EQ(after_plain.value["should_inject"], false);

    // A local recording ended by the plain stop leaves its hand-over behind; the next stop of a
    // plain recording does not take it.
    play(1.0);
    ASSERT_TRUE(call("start_local_streaming_recording").ok);
    recorded();
    auto plain_stop = call("stop_recording");
    ASSERT_TRUE(plain_stop.ok) << plain_stop.error;
    EXPECT_EQ(plain_stop.value["text"], "plain words");
    ASSERT_TRUE(previews_ended());
    ASSERT_TRUE(call("start_recording").ok);
    recorded();
    auto after_mismatch = call("stop_local_streaming_recording");
    ASSERT_TRUE(after_mismatch.ok) << after_mismatch.error;
    EXPECT_EQ(after_mismatch.value["text"], "");
    EXPECT_EQ(after_mismatch.value["success"], false);

    // Rows: the first local dictation and the plain stop's own; nothing was stored twice.
    EXPECT_EQ(history().size(), 2u);
    EXPECT_FALSE(app_.state().local_preview_text.get().has_value());
}

// The engine made slow on demand: the passes before `slow` is set are the real ones, the later
// ones take `delay` and say "late words".
PreviewDecoderWrap slow_after(std::atomic<bool>& slow, std::chrono::milliseconds delay) {
    return [&slow, delay](PreviewDecoder real) -> PreviewDecoder {
        return [&slow, delay,
                real = std::move(real)](const std::vector<float>& samples) -> TranscriptOutcome {
            if (!slow) return real(samples);
            std::this_thread::sleep_for(delay);
            return std::string("late words");
        };
    };
}

TEST_F(LocalStreaming, AFinalPassLongerThanTheWaitFallsBackToThePreview) {
    install_model();
    std::atomic<bool> slow{false};
    ASSERT_TRUE(start_local_streaming(app_, slow_after(slow, 1500ms)));
    recorded();
    ASSERT_TRUE(wait_for_interim());
    slow = true;

    auto reply = stop_local_streaming(app_, 200ms);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->raw_text, fake_model_transcript());  // the last preview shown
    EXPECT_TRUE(reply->success);

    // The late final pass still shows its words but stores nothing for a later stop.
    ASSERT_TRUE(previews_ended());
    EXPECT_EQ(transcripts().back(), (Json{{"text", "late words"}, {"is_final", true}}));
    EXPECT_FALSE(app_.state().local_preview_text.get().has_value());
    ASSERT_TRUE(call("start_recording").ok);
    recorded();
    auto later = call("stop_local_streaming_recording");
    ASSERT_TRUE(later.ok) << later.error;
    EXPECT_EQ(later.value["text"], "");

    // Too short for a preview and a final pass too slow: nothing to reply with.
    play(1.0);
    ASSERT_TRUE(start_local_streaming(app_, slow_after(slow, 1500ms)));
    recorded();
    auto nothing = stop_local_streaming(app_, 200ms);
    ASSERT_TRUE(nothing.has_value()) << nothing.error();
    EXPECT_EQ(nothing->text, "");
    EXPECT_FALSE(nothing->success);
    EXPECT_EQ(history().size(), 1u);
}

TEST_F(LocalStreaming, TheStopCommandWaitsForASlowFinalPass) {
    install_model();
    std::atomic<bool> slow{false};
    ASSERT_TRUE(start_local_streaming(app_, slow_after(slow, 2s)));
    recorded();
    ASSERT_TRUE(wait_for_interim());
    slow = true;
    const auto before = std::chrono::steady_clock::now();
    auto reply = call("stop_local_streaming_recording");
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value["raw_text"], "late words");
    EXPECT_GE(std::chrono::steady_clock::now() - before, 2s);
}

TEST_F(LocalStreaming, TheStopCommandGivesUpOnAFinalPassThatNeverEnds) {
    install_model();
    std::atomic<bool> slow{false};
    std::promise<void> let_go;
    std::shared_future<void> released = let_go.get_future().share();
    // Once slow, every pass hangs until the test lets it go.
    auto hanging = [&slow, released](PreviewDecoder real) -> PreviewDecoder {
        return [&slow, released,
                real = std::move(real)](const std::vector<float>& samples) -> TranscriptOutcome {
            if (!slow) return real(samples);
            released.wait();
            return std::string("too late");
        };
    };
    ASSERT_TRUE(start_local_streaming(app_, hanging));
    recorded();
    ASSERT_TRUE(wait_for_interim());
    slow = true;

    const auto before = std::chrono::steady_clock::now();
    auto stop =
        std::async(std::launch::async, [this] { return call("stop_local_streaming_recording"); });
    const bool replied = stop.wait_for(kFinalTextWait + 30s) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - before;
    let_go.set_value();
    ASSERT_TRUE(replied) << "the stop waited past its bound for the final pass";
    auto reply = stop.get();
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value["raw_text"], fake_model_transcript()) << "the last preview shown";
    EXPECT_GE(took, kFinalTextWait);
}

// The user begins another dictation while the final pass of this one still runs: its text goes to
// the history, but the reply no longer asks for a paste.
TEST_F(LocalStreaming, AStopOvertakenByANewerDictationIsNotPasted) {
    install_model();
    std::atomic<bool> slow{false};
    ASSERT_TRUE(start_local_streaming(app_, slow_after(slow, 2s)));
    recorded();
    ASSERT_TRUE(wait_for_interim());
    slow = true;
    auto stop =
        std::async(std::launch::async, [this] { return call("stop_local_streaming_recording"); });
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (recording() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(call("start_recording").ok);

    auto reply = stop.get();
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value["raw_text"], "late words");
    EXPECT_EQ(reply.value["success"], true);
    EXPECT_EQ(reply.value["should_inject"], false);
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history()[0].raw_text, "late words");
}

}  // namespace
}  // namespace zonvo
