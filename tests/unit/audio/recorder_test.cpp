/*
 * Runs the recorder end to end against a scripted capture double: start_recorder launches a worker
 * that opens the device, the double delivers its blocks, and stop_recorder returns the WAV or the
 * error. Since the device is opened on the worker, a bad device or format does not fail the start
 * and only shows at the stop. Tests therefore set up the double before starting and let its script
 * play out before stopping, or audio still to be delivered could be missing. The recorder belongs
 * to the fixture and some tests reuse it, so a stop must leave it ready for another start.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_recorder_fixture.h"

namespace zonvo {
namespace {

using testing::FakeRecorderTest;
using testing::frames;
using testing::wav_samples;

class RecorderTest : public FakeRecorderTest {};

TEST_F(RecorderTest, SixteenKilohertzKeepsExactlyTheCapturedSamples) {
    add_device("mic", 16000, 1);
    // At 160 frames per 10 ms block this makes 25 blocks. Their values run on from block to block,
    // so together they equal frames(4000, 1) below.
    fake->set_script(blocks_of(4000, 16000, 1));
    auto stopped = record();
    ASSERT_TRUE(stopped) << stopped.error();
    auto expected = frames(4000, 1);
    auto got = wav_samples(stopped->wav);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], float_to_pcm16(expected[i])) << i;
    EXPECT_EQ(recorder.sample_count->load(), 4000u);
    EXPECT_EQ(fake->live_streams(), 0);
}

TEST_F(RecorderTest, OtherRatesAndChannelCountsComeBackAtSixteenKilohertzMono) {
    const struct {
        std::uint32_t rate;
        std::uint16_t channels;
        std::size_t frames_in, samples_out;
    } cases[] = {{48000, 2, 48000, 16000}, {44100, 2, 44100, 16000}, {8000, 1, 8000, 16000}, {48000, 6, 4800, 1600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        // Each case gets a fresh double whose count of played scripts starts over, so the wait
        // below asks for 1. The fixture's wait_played() keeps counting across cases and would ask
        // for 2 in the second one. The new double must also be installed, or the recorder would go
        // on using the previous one.
        fake = std::make_shared<FakeAudioCapture>();
        set_audio_capture(fake);
        add_device("mic", c.rate, c.channels);
        fake->set_script(blocks_of(c.frames_in, c.rate, c.channels));
        auto started = start_recorder(recorder, std::nullopt);
        ASSERT_TRUE(started);
        ASSERT_TRUE(fake->wait_scripts_played(1));
        auto stopped = stop_recorder(recorder);
        ASSERT_TRUE(stopped) << stopped.error();
        EXPECT_EQ(wav_samples(stopped->wav).size(), c.samples_out);
        EXPECT_EQ(recorder.sample_rate->get(), c.rate);
        // The count is in mono frames at the device rate, not in WAV samples: the six-channel case
        // counts 4800 frames, while its WAV holds 4800 / 3 = 1600 samples.
        EXPECT_EQ(recorder.sample_count->load(), c.frames_in);
    }
}

TEST_F(RecorderTest, DurationFollowsTheDrainsAndIsHandedOverAtStop) {
    add_device("mic", 48000, 1);
    fake->set_script(blocks_of(48000, 48000, 1));
    ASSERT_TRUE(start_recorder(recorder, std::nullopt));
    wait_played();
    // The worker's next 50 ms drain takes everything the double delivered.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // A played script only means the samples were handed over; the duration grows when the worker
    // drains them, so it has to be polled. The deadline turns a worker that never catches up into
    // a failed check instead of a hang.
    while (recording_duration_secs(recorder) < 1.0f && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FLOAT_EQ(recording_duration_secs(recorder), 1.0f);
    auto stopped = stop_recorder(recorder);
    ASSERT_TRUE(stopped);
    EXPECT_FLOAT_EQ(stopped->duration_secs, 1.0f);
    EXPECT_EQ(wav_samples(stopped->wav).size(), 16000u);
}

TEST_F(RecorderTest, SecondStartIsRefusedAndLeavesTheRecordingRunning) {
    add_device("mic", 16000, 1);
    fake->set_script(blocks_of(1600, 16000, 1));
    ASSERT_TRUE(start_recorder(recorder, std::nullopt));
    // The refused call names a device while the first one took the default. The single stream
    // counted at the end shows that the refusal came before any device was opened.
    auto again = start_recorder(recorder, std::string("mic"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Already recording");
    wait_played();
    auto stopped = stop_recorder(recorder);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(wav_samples(stopped->wav).size(), 1600u);
    EXPECT_EQ(fake->streams_built().size(), 1u);
}

TEST_F(RecorderTest, StopWithoutARecordingFails) {
    auto first = stop_recorder(recorder);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "No recording in progress");

    add_device("mic", 16000, 1);
    fake->set_script(blocks_of(160, 16000, 1));
    // record() ends with a stop, which clears command_tx. The fixture's TearDown relies on that
    // same field to tell whether a worker is still running.
    ASSERT_TRUE(record());
    auto again = stop_recorder(recorder);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "No recording in progress");
    EXPECT_FALSE(recorder.command_tx);
}

TEST_F(RecorderTest, NothingCapturedIsNoAudioRecorded) {
    add_device("mic", 16000, 1);
    // No script is set, so the stop finds a recording in progress but no samples in it, hence a
    // different error from a stop with nothing running.
    auto stopped = record();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "No audio recorded");
}

TEST_F(RecorderTest, DeviceChoice) {
    // The default is chosen so that a wrong pick shows: for the unknown name "gone" it is
    // "second", so taking the first device added would fail that row.
    const struct {
        const char* name;
        std::optional<std::string> selected;
        std::optional<std::string> default_id;
        bool list_fails;
        std::optional<std::string> built_on;  // none: the recording fails with `error`
        const char* error;
    } cases[] = {
        {"named device", "second", "first", false, "second", ""},
        {"no name takes the default", std::nullopt, "first", false, "first", ""},
        {"unknown name falls back to the default", "gone", "second", false, "second", ""},
        {"names are compared exactly", "SECOND", "first", false, "first", ""},
        {"no name and no default", std::nullopt, std::nullopt, false, std::nullopt, "No input device available"},
        {"unknown name and no default", "gone", std::nullopt, false, std::nullopt, "No input device available"},
        {"listing fails", "second", "first", true, std::nullopt, "Connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake = std::make_shared<FakeAudioCapture>();
        set_audio_capture(fake);
        add_device("first", 16000, 1, false);
        add_device("second", 16000, 1, false);
        fake->set_default(c.default_id);
        if (c.list_fails) fake->set_list_error("Connection refused");
        fake->set_script(blocks_of(160, 16000, 1));
        ASSERT_TRUE(start_recorder(recorder, c.selected));
        // Rows that fail build no stream, so there is no script to wait for. The stop may then
        // come before the worker has looked for a device, and it must still return the lookup's
        // error.
        if (c.built_on) {
            ASSERT_TRUE(fake->wait_scripts_played(1));
        }
        auto stopped = stop_recorder(recorder);
        if (c.built_on) {
            ASSERT_TRUE(stopped) << stopped.error();
            // Comparing the whole list also proves that no other device was opened on the way to
            // the chosen one.
            EXPECT_EQ(fake->streams_built(), std::vector<std::string>{*c.built_on});
        } else {
            ASSERT_FALSE(stopped);
            EXPECT_EQ(stopped.error(), c.error);
            EXPECT_TRUE(fake->streams_built().empty());
        }
    }
}

TEST_F(RecorderTest, DeviceFormatAndStreamFailuresComeBackAtStop) {
    // The rows at 7999, 8000, 192000 and 192001 Hz show that both ends of the range are allowed.
    // In the last three rows the prefix of the error names the stage that failed: reading the
    // config, building the stream or starting it.
    const struct {
        const char* name;
        std::uint32_t rate;
        std::uint16_t channels;
        std::optional<std::string> config_error, build_error, start_error;
        const char* error;  // empty: records fine
    } cases[] = {
        {"rate below range", 7999, 1, {}, {}, {}, "Invalid sample rate 7999 Hz. Expected 8000 - 192000 Hz."},
        {"rate above range", 192001, 2, {}, {}, {}, "Invalid sample rate 192001 Hz. Expected 8000 - 192000 Hz."},
        {"lowest rate", 8000, 1, {}, {}, {}, ""},
        {"highest rate", 192000, 2, {}, {}, {}, ""},
        {"no channels", 16000, 0, {}, {}, {}, "Invalid channel count: 0. Audio device must have at least 1 channel."},
        {"rate is checked first", 4000, 0, {}, {}, {}, "Invalid sample rate 4000 Hz. Expected 8000 - 192000 Hz."},
        {"config", 16000, 1, "Connection refused", {}, {}, "Failed to get default config: Connection refused"},
        {"build", 16000, 1, {}, "The device is busy: Device or resource busy", {},
         "Failed to build stream: The device is busy: Device or resource busy"},
        {"start", 16000, 1, {}, {}, "Timeout", "Failed to start stream: Timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake = std::make_shared<FakeAudioCapture>();
        set_audio_capture(fake);
        fake->add_device(FakeDevice{AudioInputDevice{"mic", "Mic"}, AudioInputConfig{c.rate, c.channels},
                                    c.config_error, c.build_error, c.start_error});
        fake->set_default("mic");
        // A tenth of a second gives 1600 samples at either accepted limit: 800 frames at 8000 Hz
        // are doubled, 19,200 at 192,000 Hz are divided by 12. The channel count is raised to 1
        // because frames() returns no samples for zero channels.
        fake->set_script(blocks_of(c.rate / 10, c.rate, std::max<std::uint16_t>(c.channels, 1)));
        // The start itself succeeds: the worker opens the device afterwards.
        ASSERT_TRUE(start_recorder(recorder, std::nullopt));
        if (*c.error == '\0') {
            ASSERT_TRUE(fake->wait_scripts_played(1));
        }
        auto stopped = stop_recorder(recorder);
        if (*c.error == '\0') {
            ASSERT_TRUE(stopped) << stopped.error();
            EXPECT_EQ(wav_samples(stopped->wav).size(), 1600u);
        } else {
            ASSERT_FALSE(stopped);
            EXPECT_EQ(stopped.error(), c.error);
        }
        // This holds for the failing rows too, including the one where the stream was built but
        // could not start.
        EXPECT_EQ(fake->live_streams(), 0);
        EXPECT_FALSE(recorder.command_tx);
    }
}

TEST_F(RecorderTest, StreamErrorWhileRunningKeepsRecording) {
    add_device("mic", 16000, 1);
    auto script = blocks_of(1600, 16000, 1);
    // The error block carries no samples and sits between 1600 and 800 frames. A WAV of 2400
    // samples shows that the error neither ends the recording nor loses what came before it.
    script.push_back(FakeCaptureBlock{{}, std::string("The requested device is no longer available."), {}});
    auto more = blocks_of(800, 16000, 1);
    script.insert(script.end(), more.begin(), more.end());
    fake->set_script(script);
    auto stopped = record();
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(wav_samples(stopped->wav).size(), 2400u);
}

TEST_F(RecorderTest, StopBeforeTheFirstDrainStillReturnsEverything) {
    add_device("mic", 16000, 1);
    // One block big enough that a drain racing the stop cannot matter: the final drain takes it.
    fake->set_script({FakeCaptureBlock{frames(20000, 1), std::nullopt, {}}});
    // The 20,000 samples fit in the ring together, so the callback drops none of them even if no
    // drain has run yet.
    ASSERT_TRUE(start_recorder(recorder, std::nullopt));
    wait_played();
    auto stopped = stop_recorder(recorder);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(wav_samples(stopped->wav).size(), 20000u);
}

}  // namespace
}  // namespace zonvo
