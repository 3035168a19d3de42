// Recordings of known speech through the real daemon.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "audio/capture_service.h"
#include "audio/recorder.h"
#include "audio/wav.h"
#include "core/folders.h"
#include "core/logging.h"
#include "pulse_environment.h"

namespace zonvo {
namespace {

using testing::PipeSource;
using testing::PulseEnvironment;

// A tenth of a second at 16 kHz: the size of a full streamed chunk, and also the tolerance for
// recording lengths below.
constexpr std::size_t kChunk16k = 1600;

// Skips the header and joins each low and high byte into a signed sample, so FF FF is 65535 before
// the cast and -1 after it. Dividing by 32767 makes 32767 exactly 1.0. An odd last byte is left
// out, and a WAV with no data gives an empty vector.
std::vector<float> wav_floats(const std::vector<std::uint8_t>& wav) {
    std::vector<float> out;
    for (std::size_t at = kWavHeaderSize; at + 1 < wav.size(); at += 2) {
        out.push_back(static_cast<std::int16_t>(wav[at] | (wav[at + 1] << 8)) / 32767.0f);
    }
    return out;
}

std::string read_logs() {
    flush_logging();
    std::string all;
    for (auto& e : std::filesystem::directory_iterator(*log_dir())) {
        std::ifstream in(e.path());
        std::stringstream s;
        s << in.rdbuf();
        all += s.str();
    }
    return all;
}

class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override { set_audio_capture(make_pulse_audio_capture()); }
    void TearDown() override {
        if (recorder.command_tx) (void)stop_recorder(recorder);
    }

    // Feeds the speech through the source while it is recorded, then stops.
    Result<StoppedRecording> record_speech(const PipeSource& source, std::optional<std::string> device) {
        auto pcm = PulseEnvironment::get().speech().pcm16(source.rate(), source.channels());
        EXPECT_TRUE(start_recorder(recorder, std::move(device)));
        // Speech is fed only once the recorder is attached, so that its beginning is not lost.
        EXPECT_TRUE(source.wait_for_reader());
        source.feed(pcm);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return stop_recorder(recorder);
    }

    AudioRecorder recorder;
};

TEST_F(RecordingTest, SpeechComesBackAtSixteenKilohertzFromEveryFormat) {
    auto& env = PulseEnvironment::get();
    const auto reference = env.speech().reference16k();
    const struct {
        const char* name;
        const char* description;
        std::uint32_t rate;
        std::uint16_t channels;
    } cases[] = {
        {"m8", "Mic 8k Mono", 8000, 1},           {"m16", "Mic 16k Mono", 16000, 1},
        {"s16", "Mic 16k Stereo", 16000, 2},      {"m44", "Mic 44.1k Mono", 44100, 1},
        {"s44", "Mic 44.1k Stereo", 44100, 2},    {"m48", "Mic 48k Mono", 48000, 1},
        {"s48", "Mic 48k Stereo", 48000, 2},
    };
    // One recorder serves all the cases in turn, so this also shows that it can start again after
    // a stop; each source is gone before the next is made.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        PipeSource source(env.server(), c.name, c.description, c.rate, c.channels);
        auto stopped = record_speech(source, std::string(c.description));
        ASSERT_TRUE(stopped) << stopped.error();
        auto samples = wav_floats(stopped->wav);
        EXPECT_NEAR(static_cast<double>(samples.size()), static_cast<double>(reference.size()), kChunk16k);
        EXPECT_NEAR(stopped->duration_secs, samples.size() / 16000.0, 0.1);
        // sample_rate keeps the device's rate, for example 48000 for s48, while the WAV is at
        // 16000.
        EXPECT_EQ(recorder.sample_rate->get(), c.rate);
        // Length alone would also fit noise; the correlation shows that the words themselves came
        // through the resampling.
        double correlation = testing::best_correlation(reference, samples);
        EXPECT_GT(correlation, 0.9) << "correlation " << correlation;
    }
}

TEST_F(RecordingTest, StreamingChunksArriveInTenthsAndTheWholeRecordingStillComesBack) {
    auto& env = PulseEnvironment::get();
    PipeSource source(env.server(), "stream48", "Streaming Mic", 48000, 2);
    auto pcm = env.speech().pcm16(48000, 2);
    auto [tx, rx] = make_channel<AudioChunk>();
    // Filled only by the consumer thread and read only after its join, so it needs no lock.
    std::vector<AudioChunk> chunks;
    std::thread consumer([&, rx = std::move(rx)]() mutable {
        while (auto c = rx.recv()) chunks.push_back(std::move(*c));
    });
    ASSERT_TRUE(start_streaming_recorder(recorder, std::string("Streaming Mic"), std::move(tx)));
    ASSERT_TRUE(source.wait_for_reader());
    source.feed(pcm);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto stopped = stop_recorder(recorder);
    consumer.join();  // ends because the stop closed the channel
    ASSERT_TRUE(stopped) << stopped.error();
    ASSERT_GE(chunks.size(), 2u);
    std::size_t total = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // Only the last chunk may be short: 4000 samples would come as 1600, 1600 and 800.
        if (i + 1 < chunks.size()) {
            EXPECT_EQ(chunks[i].size(), kChunk16k) << "chunk " << i;
        }
        EXPECT_LE(chunks[i].size(), kChunk16k);
        EXPECT_GT(chunks[i].size(), 0u);
        total += chunks[i].size();
    }
    auto samples = wav_floats(stopped->wav);
    EXPECT_NEAR(static_cast<double>(total), static_cast<double>(samples.size()), 2.0);
    // Four bytes make one stereo frame and three frames at 48 kHz one sample at 16 kHz, so 192000
    // bytes, one second, give 16000 samples.
    EXPECT_NEAR(static_cast<double>(samples.size()), pcm.size() / 4.0 / 3.0, kChunk16k);
    EXPECT_GT(testing::best_correlation(env.speech().reference16k(), samples), 0.9);
}

TEST_F(RecordingTest, ASourceRemovedMidRecordingKeepsWhatWasCaptured) {
    auto& env = PulseEnvironment::get();
    auto source = std::make_unique<PipeSource>(env.server(), "pulled", "Pulled Mic", 44100, 2);
    std::vector<char> second(44100 * 2 * 2, 0);  // one second of stereo silence
    // Only the low bytes are set, so the samples run 0, 2, 4 up to 198 and repeat every 100: very
    // quiet, but not all zero.
    for (std::size_t i = 0; i + 1 < second.size(); i += 2) second[i] = static_cast<char>(i % 200);
    ASSERT_TRUE(start_recorder(recorder, std::string("Pulled Mic")));
    ASSERT_TRUE(source->wait_for_reader());
    source->feed(second);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    source.reset();  // unplugged
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto stopped = stop_recorder(recorder);
    // Losing the device does not fail the recording: the stop still returns a WAV with the second
    // fed before it, 16000 samples give or take a tenth of a second.
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_NEAR(static_cast<double>(wav_floats(stopped->wav).size()), 16000.0, kChunk16k);
    auto logs = read_logs();
    EXPECT_NE(logs.find("Audio stream error"), std::string::npos);
    EXPECT_NE(logs.find("The requested device is no longer available. For example, it has been unplugged."),
              std::string::npos);
}

TEST_F(RecordingTest, NoSourceAtAllFailsAtStop) {
    // The start succeeds without a source; the missing device shows only in the stop's result.
    ASSERT_TRUE(start_recorder(recorder, std::nullopt));
    auto stopped = stop_recorder(recorder);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "No input device available");
}

TEST_F(RecordingTest, ASourceThatDeliversNothingIsNoAudioRecorded) {
    PipeSource source(PulseEnvironment::get().server(), "quiet", "Quiet Mic", 16000, 1);
    ASSERT_TRUE(start_recorder(recorder, std::string("Quiet Mic")));
    // With a reader attached the device is known to be open, so the error below is about missing
    // sound and not a missing microphone.
    ASSERT_TRUE(source.wait_for_reader());
    auto stopped = stop_recorder(recorder);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "No audio recorded");
}

}  // namespace
}  // namespace zonvo
