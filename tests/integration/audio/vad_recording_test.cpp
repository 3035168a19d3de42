// Voice-activated recordings through the commands the minibar calls, on the real daemon: silence,
// espeak-ng speech, silence, at the rates of a headset and of a desktop microphone.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "audio/wav.h"
#include "pulse_environment.h"
#include "recording_commands_fixture.h"

namespace zonvo {
namespace {

using namespace std::chrono_literals;
using testing::PipeSource;
using testing::PulseEnvironment;
using testing::RecordingCommandsTest;

std::vector<std::int16_t> pcm_values(const std::vector<char>& pcm) {
    std::vector<std::int16_t> out(pcm.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::int16_t>(static_cast<unsigned char>(pcm[2 * i]) |
                                           (static_cast<unsigned char>(pcm[2 * i + 1]) << 8));
    }
    return out;
}

std::vector<std::int16_t> wav_values(const std::vector<std::uint8_t>& wav) {
    std::vector<std::int16_t> out;
    for (std::size_t at = kWavHeaderSize; at + 1 < wav.size(); at += 2)
        out.push_back(static_cast<std::int16_t>(wav[at] | (wav[at + 1] << 8)));
    return out;
}

// A 16-bit sample as the sound server hands it over (value / 32768) and the WAV then stores it.
std::int16_t through_the_recorder(std::int16_t v) {
    return float_to_pcm16(static_cast<float>(v) / 32768.0f);
}

// Where the WAV begins in what was fed, when it is that input from there on, every `step`-th sample
// (the resampler takes every third sample at 48 kHz); -1 when it is no unbroken stretch of it.
std::ptrdiff_t stretch_start(const std::vector<std::int16_t>& wav,
                             const std::vector<std::int16_t>& fed, std::size_t step) {
    // Anchored on the first loud sample, so the silence before it cannot match by chance.
    std::size_t loud = 0;
    while (loud < wav.size() && std::abs(wav[loud]) < 2000) ++loud;
    if (loud == wav.size()) return -1;
    for (std::size_t s = 0; s + loud * step < fed.size(); ++s) {
        if (through_the_recorder(fed[s + loud * step]) != wav[loud]) continue;
        bool same = true;
        for (std::size_t i = 0; i < wav.size() && same; ++i) {
            same = s + i * step < fed.size() && through_the_recorder(fed[s + i * step]) == wav[i];
        }
        if (same) return static_cast<std::ptrdiff_t>(s);
    }
    return -1;
}

class VadRecordingTest : public RecordingCommandsTest {
  protected:
    // Polls as the minibar does, every 100 ms, until "ended" or the time is up.
    std::vector<std::string> poll_until_ended(std::chrono::seconds limit) {
        std::vector<std::string> seen;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto reply = call("poll_vad_status");
            EXPECT_TRUE(reply.ok) << reply.json;
            if (reply.json != "null") seen.push_back(reply.json);
            if (reply.json == R"("ended")") break;
            std::this_thread::sleep_for(100ms);
        }
        return seen;
    }
};

TEST_F(VadRecordingTest, SilenceSpeechSilenceEndsByItselfWithTheSpeechKeptOnce) {
    auto& env = PulseEnvironment::get();
    EXPECT_EQ(call("poll_vad_status").json, "null")
        << "a status before any voice-activated recording";
    for (std::uint32_t rate : {16000u, 48000u}) {
        SCOPED_TRACE(::testing::Message() << rate << " Hz");
        const std::string name = "Voice Mic " + std::to_string(rate);
        PipeSource source(env.server(), "vad" + std::to_string(rate), name, rate, 1);
        call("set_selected_microphone", R"({"deviceId": ")" + name + R"("})");

        std::vector<char> pcm(rate / 2 * 2, 0);  // half a second of silence
        const auto speech = env.speech().pcm16(rate, 1);
        pcm.insert(pcm.end(), speech.begin(), speech.end());
        pcm.resize(pcm.size() + rate * 4 * 2,
                   0);  // silence, longer than it takes to end the speech

        const auto events_before = emitted("vad-speech-ended").size();
        ASSERT_EQ(call("start_vad_recording").json, "null");
        ASSERT_TRUE(source.wait_for_reader());
        std::atomic<bool> done{false};
        std::thread microphone([&] { source.feed(pcm, &done); });
        const auto statuses = poll_until_ended(20s);
        done.store(true);
        microphone.join();
        EXPECT_EQ(statuses,
                  (std::vector<std::string>{R"("waiting")", R"("started")", R"("ended")"}));
        EXPECT_EQ(emitted("vad-speech-ended").size(), events_before + 1);
        EXPECT_EQ(call("poll_vad_status").json, "null");

        auto stopped = stop();
        ASSERT_TRUE(stopped) << stopped.error();
        const auto wav = wav_values(stopped->wav);
        const auto fed = pcm_values(pcm);
        const std::size_t step = rate / 16000;
        const auto start = stretch_start(wav, fed, step);
        ASSERT_GE(start, 0) << "the recording is not the spoken input, each sample once";
        // It begins shortly before the words and holds all of them.
        const auto first_word = static_cast<std::size_t>(rate / 2);
        EXPECT_LT(static_cast<std::size_t>(start), first_word + rate / 5);
        EXPECT_GE(static_cast<std::size_t>(start) + wav.size() * step,
                  first_word + speech.size() / 2);
    }
}

TEST_F(VadRecordingTest, ASecondStartIsRefusedAndSilenceAloneIsNoSpeech) {
    auto& env = PulseEnvironment::get();
    PipeSource source(env.server(), "quietvad", "Quiet Voice Mic", 48000, 2);
    call("set_selected_microphone", R"({"deviceId": "Quiet Voice Mic"})");
    ASSERT_EQ(call("start_vad_recording").json, "null");
    ASSERT_TRUE(source.wait_for_reader());
    auto second = call("start_vad_recording");
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.json, R"({"message":"Already recording","kind":"already_recording"})");
    auto errors = recording_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(to_json_text(errors[0].payload),
              R"({"type":"already_recording","message":"A recording is already in progress."})");

    source.feed(std::vector<char>(48000 * 2 * 2 / 2, 0));  // half a second
    EXPECT_EQ(call("poll_vad_status").json, R"("waiting")");
    EXPECT_EQ(call("poll_vad_status").json, "null");
    auto stopped = stop();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "No audio recorded - no speech detected");
}

}  // namespace
}  // namespace zonvo
