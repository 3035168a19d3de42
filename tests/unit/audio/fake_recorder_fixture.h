#pragma once
// A recorder wired to the capture double, with helpers to read back what it recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "audio/capture_service.h"
#include "audio/recorder.h"
#include "audio/wav.h"
#include "platform/fake_audio_capture.h"

namespace zonvo::testing {

inline std::vector<std::int16_t> wav_samples(const std::vector<std::uint8_t>& wav) {
    std::vector<std::int16_t> out;
    for (std::size_t at = kWavHeaderSize; at + 1 < wav.size(); at += 2) {
        out.push_back(static_cast<std::int16_t>(wav[at] | (wav[at + 1] << 8)));
    }
    return out;
}

// Frame i of every channel holds the same value, so down-mixing gives it back.
inline std::vector<float> frames(std::size_t count, std::uint16_t channels, std::size_t first = 0) {
    std::vector<float> out;
    out.reserve(count * channels);
    for (std::size_t i = 0; i < count; ++i) {
        float v = static_cast<float>((first + i) % 2000) / 2000.0f - 0.5f;
        for (std::uint16_t c = 0; c < channels; ++c) out.push_back(v);
    }
    return out;
}

class FakeRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake = std::make_shared<FakeAudioCapture>();
        set_audio_capture(fake);
    }
    void TearDown() override {
        // A test that failed midway must not leave a worker running into the next one.
        if (recorder.command_tx) (void)stop_recorder(recorder);
        set_audio_capture(nullptr);
    }

    void add_device(const std::string& id, std::uint32_t rate, std::uint16_t channels, bool is_default = true) {
        fake->add_device(FakeDevice{AudioInputDevice{id, id}, AudioInputConfig{rate, channels}});
        if (is_default) fake->set_default(id);
    }

    // Blocks of 10 ms of device audio holding `total` frames.
    static std::vector<FakeCaptureBlock> blocks_of(std::size_t total, std::uint32_t rate, std::uint16_t channels) {
        std::vector<FakeCaptureBlock> blocks;
        const std::size_t per_block = rate / 100;
        for (std::size_t done = 0; done < total; done += per_block) {
            const std::size_t n = std::min(per_block, total - done);
            blocks.push_back(FakeCaptureBlock{frames(n, channels, done), std::nullopt, std::chrono::milliseconds(0)});
        }
        return blocks;
    }

    // Starts, lets the double play its whole script, stops.
    Result<StoppedRecording> record(std::optional<std::string> device = std::nullopt) {
        auto started = start_recorder(recorder, std::move(device));
        EXPECT_TRUE(started) << (started ? "" : started.error());
        wait_played();
        return stop_recorder(recorder);
    }

    void wait_played() { EXPECT_TRUE(fake->wait_scripts_played(++played_)); }

    std::shared_ptr<FakeAudioCapture> fake;
    AudioRecorder recorder;

private:
    int played_ = 0;
};

}  // namespace zonvo::testing
