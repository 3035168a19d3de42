// The capture layer against the real daemon.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/audio_capture.h"
#include "pulse_environment.h"

namespace zonvo {
namespace {

using testing::PipeSource;
using testing::PulseEnvironment;

std::vector<std::string> names(const std::vector<AudioInputDevice>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d.name.value_or("<none>"));
    return out;
}

// Begins with no microphone at all, so it relies on other tests having unloaded their sources,
// which PipeSource does at the end of its scope.
TEST(PulseCapture, ListsSourcesWithDescriptionsButNoMonitors) {
    auto& server = PulseEnvironment::get().server();
    auto capture = make_pulse_audio_capture();
    {
        auto none = capture->input_devices();
        ASSERT_TRUE(none) << none.error();
        EXPECT_TRUE(none->empty());
        auto def = capture->default_input_device();
        ASSERT_TRUE(def) << def.error();
        EXPECT_FALSE(*def);  // the output's monitor is the server default, not a microphone
    }
    PipeSource a(server, "mic_a", "Desk Mic", 16000, 1);
    PipeSource b(server, "mic_b", "USB Headset 48k", 48000, 2);
    auto devices = capture->input_devices();
    ASSERT_TRUE(devices) << devices.error();
    EXPECT_EQ(names(*devices), (std::vector<std::string>{"Desk Mic", "USB Headset 48k"}));

    // The second source is made the default, so an answer that merely takes the first device would
    // fail.
    testing::pactl({"set-default-source", "mic_b"});
    auto def = capture->default_input_device();
    // Two separate checks: the query succeeded, and it found a device.
    ASSERT_TRUE(def && *def);
    EXPECT_EQ((*def)->name, "USB Headset 48k");

    // A default that is an output's monitor still leaves a microphone to record from.
    testing::pactl({"set-default-source", "speakers.monitor"});
    def = capture->default_input_device();
    ASSERT_TRUE(def && *def);
    // The headset was the default a moment ago, so this also shows that the earlier choice is not
    // kept.
    EXPECT_EQ((*def)->name, "Desk Mic");
}

// The cases vary rate and channels, so a fixed answer cannot pass. Each source is unloaded before
// the next one is loaded.
TEST(PulseCapture, ReportsEachSourcesOwnFormat) {
    auto& server = PulseEnvironment::get().server();
    auto capture = make_pulse_audio_capture();
    const struct {
        const char* name;
        std::uint32_t rate;
        std::uint16_t channels;
    } cases[] = {{"f8", 8000, 1}, {"f16", 16000, 2}, {"f44", 44100, 2}, {"f48", 48000, 1}};
    for (const auto& c : cases) {
        PipeSource source(server, c.name, c.name, c.rate, c.channels);
        // The source was loaded with its name as its description too, so the same text serves for
        // both fields.
        auto config = capture->default_input_config(AudioInputDevice{c.name, c.name});
        ASSERT_TRUE(config) << config.error();
        EXPECT_EQ(config->sample_rate, c.rate) << c.name;
        EXPECT_EQ(config->channels, c.channels) << c.name;
    }
}

// Asking for the format and opening a stream are checked apart, since each has to report the
// missing source by itself.
TEST(PulseCapture, AMissingSourceReadsAsNotFound) {
    auto capture = make_pulse_audio_capture();
    AudioInputDevice gone{"no_such_source", "Gone"};
    auto config = capture->default_input_config(gone);
    ASSERT_FALSE(config);
    EXPECT_NE(config.error().find("not found"), std::string::npos) << config.error();
    auto stream = capture->build_input_stream(gone, AudioInputConfig{16000, 1}, [](std::span<const float>) {},
                                              [](const std::string&) {});
    ASSERT_FALSE(stream);
    EXPECT_NE(stream.error().find("not found"), std::string::npos) << stream.error();
}

// Plays a known signal, then removes the source while the stream is still open, and expects every
// sample and exactly one error.
TEST(PulseCapture, StreamDeliversFloatBlocksAndReportsTheSourcesLoss) {
    auto& server = PulseEnvironment::get().server();
    auto capture = make_pulse_audio_capture();
    PipeSource source(server, "loss", "Lossy Mic", 16000, 2);
    // Guards both vectors against callbacks from another thread. All three are declared before the
    // stream, so they outlive it even when an assertion leaves the test early.
    std::mutex m;
    std::vector<float> got;
    std::vector<std::string> errors;
    auto stream = capture->build_input_stream(
        AudioInputDevice{"loss", "Lossy Mic"}, AudioInputConfig{16000, 2},
        [&](std::span<const float> block) {
            std::lock_guard g(m);
            got.insert(got.end(), block.begin(), block.end());
        },
        [&](const std::string& e) {
            std::lock_guard g(m);
            errors.push_back(e);
        });
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->start());
    ASSERT_TRUE(source.wait_for_reader());
    // Half scale, then minus a quarter, on both channels.
    std::vector<char> pcm;
    for (int i = 0; i < 1600; ++i) {
        // Divided by 32768 these are exactly 0.5 and -0.25, the values checked at the end.
        std::int16_t v = i < 800 ? 16384 : -8192;
        for (int ch = 0; ch < 2; ++ch) {
            pcm.push_back(static_cast<char>(v & 0xff));
            pcm.push_back(static_cast<char>((v >> 8) & 0xff));
        }
    }
    source.feed(pcm);
    // feed returns once the last block is in the pipe, not once it is recorded; the wait lets the
    // tail through before the source goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    source.unload();
    // Leaves time for the loss to be reported through the error callback.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The stream goes before the mutex is taken: if its teardown waits for a running callback,
    // that callback may itself need the mutex.
    stream->reset();
    std::lock_guard g(m);
    // 1600 frames of 2 channels, so nothing was lost, repeated or padded with silence.
    ASSERT_EQ(got.size(), 3200u);
    EXPECT_FLOAT_EQ(got.front(), 0.5f);
    EXPECT_FLOAT_EQ(got.back(), -0.25f);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "The requested device is no longer available. For example, it has been unplugged.");
}

}  // namespace
}  // namespace zonvo
