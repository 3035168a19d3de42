/*
 * Exercises the steps between a device callback and a finished WAV, with no device or thread
 * involved: on_input_data mixes interleaved blocks down to mono into a SampleRing, drain_ring
 * moves the ring into a buffer, and finish_recording turns a buffer into a 16 kHz WAV. Each test
 * builds its own ring, flag or buffer, so they share no state. Both limits, kRingCapacity and
 * kMaxRecordingSamples, are checked by offering more than fits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "audio/capture_steps.h"
#include "audio/wav.h"

namespace zonvo {
namespace {

std::vector<float> pop_all(SampleRing& ring) {
    std::vector<float> out;
    ring.consume_all([&](float v) { out.push_back(v); });
    return out;
}

TEST(CaptureCallback, DownMixesFramesToTheirMean) {
    const struct {
        const char* name;
        std::uint16_t channels;
        std::vector<float> in;
        std::vector<float> out;
    } cases[] = {
        {"mono passes unchanged", 1, {0.1f, -0.7f, 1.0f}, {0.1f, -0.7f, 1.0f}},
        {"stereo opposite halves", 2, {0.5f, -0.5f}, {0.0f}},
        {"stereo full scale", 2, {1.0f, 1.0f, -1.0f, -1.0f}, {1.0f, -1.0f}},
        {"three channels", 3, {0.3f, 0.3f, 0.3f, 0.6f, 0.0f, 0.0f}, {0.3f, 0.2f}},
        {"short last frame still divides by the channel count", 2, {0.4f, 0.4f, 0.8f}, {0.4f, 0.4f}},
        {"empty block", 2, {}, {}},
    };
    for (const auto& c : cases) {
        auto ring = std::make_unique<SampleRing>();
        std::atomic<bool> running{true};
        on_input_data(c.in, c.channels, *ring, running);
        auto got = pop_all(*ring);
        // This has to stop the test on a mismatch, because the loop below indexes c.out by the
        // size of got.
        ASSERT_EQ(got.size(), c.out.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.out[i]) << c.name;
    }
}

TEST(CaptureCallback, KeepsNothingOnceStopped) {
    auto ring = std::make_unique<SampleRing>();
    std::atomic<bool> running{false};
    const std::vector<float> block(480, 0.5f);
    on_input_data(block, 2, *ring, running);
    on_input_data(block, 1, *ring, running);
    EXPECT_TRUE(pop_all(*ring).empty());
}

TEST(CaptureCallback, DropsWhatFindsTheRingFull) {
    auto ring = std::make_unique<SampleRing>();
    std::atomic<bool> running{true};
    std::vector<float> block(2 * 50000);
    // Both channels of frame f hold f (samples 6 and 7 are 3), so the mean is f and a value read
    // back names its frame.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i / 2);
    on_input_data(block, 2, *ring, running);  // 50,000 frames
    on_input_data(block, 2, *ring, running);  // only 30,000 more fit
    auto got = pop_all(*ring);
    // The ring keeps the oldest samples: the first block whole, then frames 0 to 29,999 of the
    // second. The last 20,000 are dropped and overwrite nothing.
    ASSERT_EQ(got.size(), kRingCapacity);
    EXPECT_EQ(got[49999], 49999.0f);
    EXPECT_EQ(got[50000], 0.0f);
    EXPECT_EQ(got.back(), 29999.0f);
}

TEST(DrainRing, StopsKeepingAtTheCapAndEmptiesTheRing) {
    auto ring = std::make_unique<SampleRing>();
    for (int i = 0; i < 100; ++i) ring->push(static_cast<float>(i));
    // Leaves room for ten: of the 100 values, 0 to 9 are kept and the other 90 are taken off the
    // ring and discarded.
    std::vector<float> buffer(kMaxRecordingSamples - 10, 0.25f);
    drain_ring(*ring, buffer);
    ASSERT_EQ(buffer.size(), kMaxRecordingSamples);
    EXPECT_EQ(buffer.back(), 9.0f);
    EXPECT_TRUE(ring->empty());
    ring->push(1.0f);
    drain_ring(*ring, buffer);
    EXPECT_EQ(buffer.size(), kMaxRecordingSamples);
    EXPECT_TRUE(ring->empty());
}

TEST(FinishRecording, EmptyIsAnErrorAndOtherRatesAreResampled) {
    auto empty = finish_recording({}, 16000);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "No audio recorded");

    const struct {
        std::uint32_t rate;
        std::size_t in, out;
    } cases[] = {{16000, 1600, 1600}, {48000, 48000, 16000}, {44100, 4410, 1600}, {8000, 800, 1600}};
    for (const auto& c : cases) {
        auto wav = finish_recording(std::vector<float>(c.in, 0.1f), c.rate);
        ASSERT_TRUE(wav) << c.rate;
        // A sample takes two bytes: 4410 samples at 44,100 Hz last 0.1 s, which is 1600 samples or
        // 3200 bytes after the header.
        EXPECT_EQ(wav->size(), kWavHeaderSize + 2 * c.out) << c.rate;
    }
}

}  // namespace
}  // namespace zonvo
