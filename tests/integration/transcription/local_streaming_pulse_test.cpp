// Local dictations with a running preview, recorded from a private PulseAudio daemon whose
// microphone plays espeak-ng speech in real time: the commands through the dispatcher, preview
// events arriving while the words are still being spoken, the reply and the history.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "audio/capture_service.h"
#include "audio/recorder.h"
#include "core/unicode.h"
#include "fake_whisper_model.h"
#include "pipeline_fixture.h"
#include "pulse_environment.h"
#include "transcription/local_preview.h"
#include "transcription/model_files.h"

namespace zonvo {
namespace {

namespace fs = std::filesystem;
using testing::PulseEnvironment;
using namespace std::chrono_literals;

// Both tests install their model under this name, whatever file it comes from, because the start
// command looks for a fixed file name in the models folder and refuses when it is missing.
constexpr const char* kTiny = "ggml-tiny.en-q5_1.bin";

// The microphone is shared by the whole suite, while the app, its models folder and its history
// belong to each test. A test installs a model first, then calls dictate(), which returns only
// after waiting for the preview threads.
class LocalStreamingPulse : public testing::PipelineFixture {
  protected:
    static void SetUpTestSuite() {
        source_ = new testing::PipeSource(PulseEnvironment::get().server(), "mic",
                                          "Test Microphone", 16000, 1);
        testing::pactl({"set-default-source", "mic"});
    }
    static void TearDownTestSuite() {
        delete source_;
        source_ = nullptr;
    }
    void SetUp() override {
        PipelineFixture::SetUp();
        set_audio_capture(nullptr);  // the sound server, as in the app
        // With processing on, the reply's text could differ from the model's raw words, which the
        // first test compares exactly.
        app_.state().llm_processing.set(false);
    }
    void TearDown() override {
        {
            // A failed assertion can leave a recording running. Stopping it ends the audio the
            // preview waits for, and the inner block releases the recorder before the wait below.
            auto recorder = app_.state().recorder.lock();
            if (recorder->is_recording()) (void)stop_recorder(*recorder);
        }
        // Preview threads work on the app by reference, so they get their chance to end before the
        // base class takes it down.
        wait_for_previews();
        PipelineFixture::TearDown();
    }

    void install_model(const fs::path& model) {
        auto folder = models_dir(app_);
        ASSERT_TRUE(folder);
        fs::create_directories(*folder);
        fs::copy_file(model, *folder / kTiny, fs::copy_options::overwrite_existing);
    }

    struct Dictation {
        testing::Reply reply;
        bool preview_while_speaking = false;
        std::vector<Json> transcripts;
    };

    // Speaks the phrase into the microphone while the local dictation runs, then silence until a
    // preview has been shown (however slow the machine), and stops once all of it has been heard.
    Dictation dictate() {
        Dictation d;
        const std::vector<char> pcm = PulseEnvironment::get().speech().pcm16(16000, 1);
        // A tenth of a second: 16000 / 10 = 1600 samples of two bytes each, 3200 bytes.
        const std::vector<char> silence(16000 / 10 * 2, 0);
        // Taken before the start, so an interim event from an earlier dictation in the same test
        // can't count as this one's preview.
        const std::size_t seen = shell_.emitted().size();

        auto started = call("start_local_streaming_recording");
        EXPECT_TRUE(started.ok) << started.error;
        // Feeding begins once something reads the microphone, so the start of the phrase isn't
        // spoken to nobody.
        EXPECT_TRUE(source_->wait_for_reader());
        std::atomic<bool> previewed{false};
        std::thread speaker([&] {
            // The phrase is fed whole even if a preview comes early; only the silence after it
            // depends on the flag.
            source_->feed(pcm);
            const auto until = std::chrono::steady_clock::now() + 90s;
            while (!previewed && std::chrono::steady_clock::now() < until) source_->feed(silence);
        });
        const auto until = std::chrono::steady_clock::now() + 90s;
        while (!previewed && std::chrono::steady_clock::now() < until) {
            for (const auto& t : transcripts_since(seen)) {
                if (t["is_final"] == false) previewed = true;
            }
            std::this_thread::sleep_for(20ms);
        }
        // Read before the flag is forced to true below to stop the speaker; the other way round, a
        // timeout would look like a preview.
        d.preview_while_speaking = previewed;
        previewed = true;  // the speaker stops
        speaker.join();
        std::this_thread::sleep_for(300ms);
        d.reply = call("stop_local_streaming_recording");
        // The stop's own wait for the final pass is bounded, so its reply may come before the
        // final event. The events are collected after this.
        wait_for_previews();
        d.transcripts = transcripts_since(seen);
        return d;
    }

    static void wait_for_previews() {
        const auto until = std::chrono::steady_clock::now() + 120s;
        // Gives up silently at the limit, so callers can't tell a timeout from an end.
        while (preview_threads_running() > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
    }

    std::vector<Json> transcripts_since(std::size_t from) {
        std::vector<Json> out;
        auto all = shell_.emitted();
        for (std::size_t i = from; i < all.size(); ++i) {
            if (all[i].event == "streaming-transcript") out.push_back(all[i].payload);
        }
        return out;
    }

    static inline testing::PipeSource* source_ = nullptr;
};

TEST_F(LocalStreamingPulse, SpokenDictationWithPreviewThroughTheCommands) {
    const fs::path generated = home_->root() / "model.bin";
    ASSERT_EQ(testing::write_fake_whisper_model(generated), "");
    install_model(generated);
    const std::string words = testing::fake_model_transcript();
    foreground_.window = ForegroundWindow{"Weekly notes - Obsidian", "/usr/bin/obsidian"};

    // Both rounds share one history, which is checked after the loop: a single row shows that the
    // normal round was stored and the private one was not.
    for (bool privacy : {false, true}) {
        SCOPED_TRACE(privacy ? "privacy mode" : "normal");
        app_.state().privacy_mode.set(privacy);
        Dictation d = dictate();
        ASSERT_TRUE(d.reply.ok) << d.reply.error;
        EXPECT_TRUE(d.preview_while_speaking) << "no preview while recording";
        // However many passes run, repeated words send one interim event, and the final one is
        // always sent.
        ASSERT_EQ(d.transcripts.size(), 2u);
        EXPECT_EQ(d.transcripts.front(), (Json{{"text", words}, {"is_final", false}}));
        EXPECT_EQ(d.transcripts.back(), (Json{{"text", words}, {"is_final", true}}));
        EXPECT_EQ(d.reply.value["text"], words);
        EXPECT_EQ(d.reply.value["success"], true);
        EXPECT_EQ(d.reply.value["context"], "Notes");
        // The first pass needs 32,000 samples, two seconds at 16 kHz, and dictate() holds the
        // recording open until a preview shows.
        EXPECT_GT(d.reply.value["duration_ms"].get<std::uint64_t>(), 2000u);
    }
    auto rows = history();
    ASSERT_EQ(rows.size(), 1u);  // the dictation in privacy mode is not kept
    EXPECT_EQ(rows[0].raw_text, words);
    EXPECT_EQ(rows[0].context, "notes");
}

// A real model's wording can't be predicted exactly, so one word of the phrase is looked for,
// ignoring case.
TEST_F(LocalStreamingPulse, RealModelHearsTheWordsAsTheyAreSpoken) {
    const char* model = std::getenv("ZONVO_TEST_MODEL");
    if (!model || !*model) {
        GTEST_SKIP() << "ZONVO_TEST_MODEL is not set: no real whisper model to check recognised "
                        "words against (set it to the path of e.g. ggml-tiny.en-q5_1.bin)";
    }
    install_model(model);
    Dictation d = dictate();
    ASSERT_TRUE(d.reply.ok) << d.reply.error;
    const std::string heard = to_lower_unicode(d.reply.value["raw_text"].get<std::string>());
    EXPECT_NE(heard.find("thursday"), std::string::npos) << heard;
    EXPECT_TRUE(d.preview_while_speaking) << "no preview while recording";
    ASSERT_FALSE(d.transcripts.empty());
    EXPECT_EQ(d.transcripts.back()["is_final"], true);
    EXPECT_EQ(history().size(), 1u);
}

}  // namespace
}  // namespace zonvo
