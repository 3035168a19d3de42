// The voice-activity gate on the real Silero model: silence, noise and espeak-ng speech, at every
// common microphone rate, and the voice-activated worker around it with the capture double.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <random>

#include "audio/resample.h"
#include "audio/speech_detector.h"
#include "audio/vad_gate.h"
#include "fake_recorder_fixture.h"
#include "pulse_server.h"
#include "temp_home.h"

namespace zonvo {
namespace {

using testing::FakeRecorderTest;
using testing::wav_samples;

// One piece of espeak-ng speech for the whole program, converted by sox to any rate.
class SpokenAudio {
  public:
    // The instance is built at the first call and shared by later ones, so a run that picks no
    // speech test does not pay for it.
    static SpokenAudio& get() {
        static SpokenAudio audio;
        return audio;
    }
    // Mono floats as a microphone of this rate delivers them.
    std::vector<float> at(std::uint32_t rate) {
        // The second argument asks for one channel, so two bytes make one sample and the size is
        // halved below.
        auto pcm = speech_.pcm16(rate, 1);
        std::vector<float> out(pcm.size() / 2);
        for (std::size_t i = 0; i < out.size(); ++i) {
            // The low byte comes first. Both bytes pass through unsigned char because a signed low
            // byte of 0x80 or more would widen to a negative int and overwrite the high byte in
            // the OR: 0x80 0x00 must give 128, not -128.
            const auto v =
                static_cast<std::int16_t>(static_cast<unsigned char>(pcm[2 * i]) |
                                          (static_cast<unsigned char>(pcm[2 * i + 1]) << 8));
            // Dividing by 32768 maps -32768 to exactly -1.0 and keeps 32767 just below 1.0. It is
            // a power of two, so no sample is rounded.
            out[i] = static_cast<float>(v) / 32768.0f;
        }
        return out;
    }

  private:
    SpokenAudio() : speech_(home_.root() / "speech") {}
    // Must stay declared before speech_: members are initialized in this order, and speech_ takes
    // its path from this directory.
    testing::TempHome home_;
    testing::Speech speech_;
};

// Silence, the speech, then silence long enough to end it; `onset` and `offset` bound the speech's
// audible part.
struct Utterance {
    std::vector<float> samples;
    // Both are indices into samples, lead included: onset is the first loud sample, offset is one
    // past the last loud one.
    std::size_t onset = 0, offset = 0;
};

// The default 3.2 s of trailing silence outlasts the 2.5 s timeout given to the gate below, so the
// end of speech falls inside the samples with about 0.7 s to spare.
Utterance utterance(std::uint32_t rate, double before_secs = 1.0, double after_secs = 3.2) {
    Utterance u;
    const auto speech = SpokenAudio::get().at(rate);
    const auto lead = static_cast<std::size_t>(before_secs * rate);
    u.samples.assign(lead, 0.0f);
    u.samples.insert(u.samples.end(), speech.begin(), speech.end());
    u.samples.resize(u.samples.size() + static_cast<std::size_t>(after_secs * rate), 0.0f);
    auto loud = [](float x) { return std::fabs(x) > 0.01f; };
    // Loud means beyond 0.01 of full scale, so quiet edges of the synthesized speech do not count
    // toward the bounds that the timing checks measure from.
    u.onset = lead + static_cast<std::size_t>(std::find_if(speech.begin(), speech.end(), loud) -
                                              speech.begin());
    u.offset = lead + speech.size() -
               static_cast<std::size_t>(std::find_if(speech.rbegin(), speech.rend(), loud) -
                                        speech.rbegin());
    return u;
}

// Judges the audio chunk by chunk with a detector made for this call, so the model's state carries
// from chunk to chunk but not from one call to the next. Samples at the end that do not fill a
// chunk are left out: 32000 samples give 62 results and 256 unused samples.
std::vector<float> probabilities(const std::vector<float>& audio16k) {
    auto detector = make_speech_detector();
    EXPECT_TRUE(detector) << detector.error();
    std::vector<float> out;
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
    // above and the missing detector is left here before it is dereferenced.
    if (!detector) return out;
    for (std::size_t at = 0; at + kDetectorChunk <= audio16k.size(); at += kDetectorChunk) {
        auto p = speech_probability(*detector, std::span<const float, kDetectorChunk>(
                                                   audio16k.data() + at, kDetectorChunk));
        EXPECT_TRUE(p) << p.error();
        // A failed chunk still takes its place, so positions in the result stay chunk numbers; -1
        // lies below any probability and cannot pass for speech.
        out.push_back(p ? *p : -1.0f);
    }
    return out;
}

// Gives -1 for an empty list, where max_element returns end() and must not be dereferenced.
float max_of(const std::vector<float>& v) {
    return v.empty() ? -1.0f : *std::max_element(v.begin(), v.end());
}

TEST(SileroDetector, SilenceAndNoiseAreNotSpeechButSpeechIs) {
    const auto silence = probabilities(std::vector<float>(32000, 0.0f));
    EXPECT_LT(max_of(silence), 0.1f);

    // The fixed seed repeats the same noise on each run, so a result near the limit does not come
    // and go.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> hiss(-0.05f, 0.05f);
    std::vector<float> noise(48000);
    for (auto& x : noise) x = hiss(random);
    EXPECT_LT(max_of(probabilities(noise)), 0.5f);

    const auto speech = probabilities(SpokenAudio::get().at(16000));
    EXPECT_GT(max_of(speech), 0.9f);
    // Counts with the gate's own rule, strictly above one half. Only 40 percent is asked for,
    // which leaves room for pauses and quiet edges.
    const auto voiced =
        std::count_if(speech.begin(), speech.end(), [](float p) { return p > 0.5f; });
    EXPECT_GT(static_cast<double>(voiced), 0.4 * static_cast<double>(speech.size()))
        << voiced << " of " << speech.size() << " chunks";
}

TEST(SileroDetector, EveryDetectorStartsAfresh) {
    const auto speech = SpokenAudio::get().at(16000);
    const auto first = probabilities(speech);
    const auto second = probabilities(speech);
    EXPECT_EQ(first, second);
    // The same chunk heard after speech is judged with that speech in the model's state.
    auto detector = make_speech_detector();
    ASSERT_TRUE(detector);
    std::vector<float> last;
    for (std::size_t at = 0; at + kDetectorChunk <= speech.size(); at += kDetectorChunk) {
        last.push_back(*speech_probability(
            *detector, std::span<const float, kDetectorChunk>(speech.data() + at, kDetectorChunk)));
    }
    // The utterance's first chunk once more, now after the whole utterance; first[0] is the same
    // chunk judged by a detector that had heard nothing.
    const auto again = *speech_probability(
        *detector, std::span<const float, kDetectorChunk>(speech.data(), kDetectorChunk));
    EXPECT_NE(again, first[0]);
}

// The fault this guards against: at 44.1 and 48 kHz the gate heard nothing and every
// voice-activated dictation ended in "no speech detected".
TEST(SileroGate, FindsTheSpeechAtEveryMicrophoneRate) {
    for (std::uint32_t rate : {8000u, 16000u, 44100u, 48000u}) {
        SCOPED_TRACE(::testing::Message() << rate << " Hz");
        const Utterance u = utterance(rate);
        auto detector = make_speech_detector();
        ASSERT_TRUE(detector) << detector.error();
        // Holds the detector by reference, so the detector has to outlive the loop below. Each
        // rate makes its own, which keeps the state of one pass out of the next.
        const ChunkClassifier classify = [&](std::span<const float, kDetectorChunk> chunk) {
            return speech_probability(*detector, chunk);
        };
        VadGate gate = make_vad_gate(rate, 2.5f);
        std::ptrdiff_t started_at = -1, ended_at = -1;
        std::size_t fed = 0;
        // Feeds whole frames only. Afterwards fed is the end of the last frame given to the gate,
        // and the shorter rest of the samples is in neither fed nor the output.
        for (; fed + kVadFrame <= u.samples.size(); fed += kVadFrame) {
            auto changes = gate_frame(
                gate, std::span<const float>(u.samples.data() + fed, kVadFrame), classify);
            // A change is known only once its frame has been fed, so the position is the frame's
            // end. With 480 samples a frame that is a step of 10 ms at 48 kHz but 60 ms at 8 kHz.
            if (changes.started) started_at = static_cast<std::ptrdiff_t>(fed + kVadFrame);
            if (changes.ended) ended_at = static_cast<std::ptrdiff_t>(fed + kVadFrame);
        }
        ASSERT_GE(started_at, 0) << "no speech found";
        ASSERT_GE(ended_at, 0) << "the speech never ended";
        const double secs = static_cast<double>(rate);
        // Found within the first words, and ended after about 2.5 s of silence.
        EXPECT_LT((started_at - static_cast<double>(u.onset)) / secs, 0.3);
        // 2.5 s come to 78 chunks of 32 ms, or 2.496 s. The tolerance takes up the chunk and frame
        // steps and the model's own delay in noticing the silence.
        EXPECT_NEAR((ended_at - static_cast<double>(u.offset)) / secs, 2.5, 0.4);

        // The kept audio is the input itself from a little before the first word to the end.
        const std::size_t start = fed - gate.output.size();
        EXPECT_LE(start, u.onset);
        // The pre-roll reaches 160 ms back from the end of the first speech chunk, so a start more
        // than 0.4 s before the onset would mean that speech was found in the silence.
        EXPECT_GT(static_cast<double>(start), static_cast<double>(u.onset) - 0.4 * secs);
        EXPECT_TRUE(std::equal(gate.output.begin(), gate.output.end(),
                               u.samples.begin() + static_cast<std::ptrdiff_t>(start)));
    }
}

// Keeps the events in order of arrival. The mutex lets emit run on a recorder thread while the
// test reads the list.
struct RecordedEvents : EventSink {
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;
    Status emit(std::string_view event, const Json& payload) override {
        std::lock_guard g(mutex);
        events.emplace_back(std::string(event), payload);
        return ok();
    }
    // Returns a copy made under the lock, so a test can look through it without holding up emit.
    std::vector<std::pair<std::string, Json>> all() {
        std::lock_guard g(mutex);
        return events;
    }
};

class VadWorkerTest : public FakeRecorderTest {
  protected:
    // 10 ms blocks played at five times real time.
    void script(const std::vector<float>& samples, std::uint32_t rate) {
        std::vector<FakeCaptureBlock> blocks;
        // 160 samples at 16 kHz, 441 at 44.1 kHz, 480 at 48 kHz. The last block takes whatever is
        // left and may be shorter.
        const std::size_t per_block = rate / 100;
        for (std::size_t at = 0; at < samples.size(); at += per_block) {
            const std::size_t n = std::min(per_block, samples.size() - at);
            blocks.push_back(FakeCaptureBlock{
                std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                   samples.begin() + static_cast<std::ptrdiff_t>(at + n)),
                std::nullopt, std::chrono::milliseconds(2)});
        }
        fake->set_script(std::move(blocks));
    }

    // Statuses until `last` arrives or nothing comes for a while.
    std::vector<VadStatus> statuses_until(VadStatus last) {
        std::vector<VadStatus> seen;
        // The ten seconds start anew for each status. When they run out the loop ends, so a
        // missing status shows as a short list in the comparison and not as a hanging test.
        while (auto s = recorder.vad_status_rx->recv_for(std::chrono::seconds(10))) {
            seen.push_back(*s);
            if (*s == last) break;
        }
        return seen;
    }

    RecordedEvents events;
};

TEST_F(VadWorkerTest, SpeechStartsAndEndsTheRecordingAndTheWavIsTheInputSampleForSample) {
    for (std::uint32_t rate : {16000u, 48000u}) {
        SCOPED_TRACE(::testing::Message() << rate << " Hz");
        // The fixture is shared by both passes, so events and the capture double are renewed;
        // otherwise the first pass's event and its 16 kHz "mic" would still be there in the
        // second.
        events.events.clear();
        fake = std::make_shared<FakeAudioCapture>();
        set_audio_capture(fake);
        add_device("mic", rate, 1);
        const Utterance u = utterance(rate);
        script(u.samples, rate);

        ASSERT_TRUE(start_vad_recorder(recorder, std::nullopt, &events));
        // Besides checking the order, this holds the test back until the end of speech is
        // reported; stopping earlier would cut the recording short.
        EXPECT_EQ(
            statuses_until(VadStatus::Ended),
            (std::vector<VadStatus>{VadStatus::Waiting, VadStatus::Started, VadStatus::Ended}));
        auto stopped = stop_recorder(recorder);
        ASSERT_TRUE(stopped) << stopped.error();
        EXPECT_EQ(recorder.vad_status_rx->try_recv(), std::nullopt);
        auto all = events.all();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].first, "vad-speech-ended");

        // The recording begins five chunks before the end of some chunk: try each, and the WAV
        // must be the input from there on, every sample once.
        const auto wav = wav_samples(stopped->wav);
        // The WAV is at 16 kHz, so the length of the audible part is scaled to that rate: 48000
        // input samples become 16000. The check also keeps an empty WAV from matching every
        // candidate below.
        ASSERT_GT(wav.size(), (u.offset - u.onset) * kDetectorRate / rate);
        const double ratio = static_cast<double>(rate) / kDetectorRate;
        std::ptrdiff_t start = -1;
        // 3072 is the end of the sixth chunk, the first whose pre-roll starts after sample 0: 3072
        // - 2560 = 512, which is input sample 1536 at 48 kHz. The search gives up one second past
        // the onset.
        for (std::size_t chunk_end = 3072; start < 0 && chunk_end * ratio < u.onset + rate;
             chunk_end += 512) {
            const auto s =
                static_cast<std::size_t>(std::ceil(static_cast<double>(chunk_end - 2560) * ratio));
            const auto whole = resample_to_16k(
                std::span<const float>(u.samples.data() + s, u.samples.size() - s), rate);
            // Only the WAV's length is compared, because the recorder is stopped once the end is
            // reported and the script's last silence may not have been captured. The size check
            // keeps std::equal inside whole.
            if (whole.size() >= wav.size() &&
                std::equal(wav.begin(), wav.end(), whole.begin(),
                           [](std::int16_t w, float x) { return w == float_to_pcm16(x); }))
                start = static_cast<std::ptrdiff_t>(s);
        }
        ASSERT_GE(start, 0) << "the WAV is not one unbroken stretch of the input";
        EXPECT_LE(static_cast<std::size_t>(start), u.onset);
        EXPECT_EQ(recorder.sample_count->load() > 0, true);
    }
}

TEST_F(VadWorkerTest, SilenceOnlyIsNoSpeechDetected) {
    add_device("mic", 44100, 1);
    script(std::vector<float>(44100, 0.0f), 44100);
    ASSERT_TRUE(start_vad_recorder(recorder, std::nullopt, &events));
    // Stopping before the script has played would give the same error without the silence having
    // been heard.
    wait_played();
    auto stopped = stop_recorder(recorder);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "No audio recorded - no speech detected");
    EXPECT_EQ(recorder.vad_status_rx->try_recv(), VadStatus::Waiting);
    EXPECT_EQ(recorder.vad_status_rx->try_recv(), std::nullopt);
    EXPECT_TRUE(events.all().empty());
}

TEST_F(VadWorkerTest, AStreamErrorIsReportedAndTheRecordingGoesOn) {
    add_device("mic", 16000, 1);
    // 100 ms of silence on each side of a block that carries an error and no samples, so the
    // stream goes on after the error.
    fake->set_script({FakeCaptureBlock{std::vector<float>(1600, 0.0f), std::nullopt, {}},
                      FakeCaptureBlock{{},
                                       std::string("The requested device is no longer available. "
                                                   "For example, it has been unplugged."),
                                       {}},
                      FakeCaptureBlock{std::vector<float>(1600, 0.0f), std::nullopt, {}}});
    ASSERT_TRUE(start_vad_recorder(recorder, std::nullopt, &events));
    wait_played();
    EXPECT_TRUE(recorder.is_recording());
    auto stopped = stop_recorder(recorder);
    EXPECT_EQ(stopped.error(), "No audio recorded - no speech detected");
    auto all = events.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].first, "audio-stream-error");
    EXPECT_EQ(
        all[0].second,
        Json("The requested device is no longer available. For example, it has been unplugged."));
}

TEST_F(VadWorkerTest, NoStatusWhenTheDeviceCannotBeOpenedAndASecondStartIsRefused) {
    // No device was added, yet the start succeeds: the failure to open one comes out only when the
    // recorder is stopped. Until then the recorder counts as busy, which is why the second start
    // is refused.
    ASSERT_TRUE(start_vad_recorder(recorder, std::nullopt, &events));
    EXPECT_EQ(start_vad_recorder(recorder, std::nullopt, &events).error(), "Already recording");
    auto stopped = stop_recorder(recorder);
    EXPECT_EQ(stopped.error(), "No input device available");
    EXPECT_EQ(recorder.vad_status_rx->try_recv(), std::nullopt);
}

}  // namespace
}  // namespace zonvo
