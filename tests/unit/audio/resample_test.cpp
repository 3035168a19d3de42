#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "audio/resample.h"

namespace zonvo {
namespace {

std::vector<float> ramp(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) * 0.001f - 0.2f;
    return v;
}

TEST(Resample, OutputLengthsByRate) {
    const struct {
        std::uint32_t rate;
        std::size_t in, out;
    } cases[] = {
        {16000, 16000, 16000}, {48000, 48000, 16000}, {44100, 44100, 16000}, {8000, 8000, 16000},
        {48000, 48, 16},       {44100, 441, 160},     {8000, 5, 10},         {22050, 22050, 16000},
        {192000, 1000, 83},    {48000, 2, 0},         {44100, 0, 0},         {8000, 0, 0},
        {0, 100, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resample_to_16k(ramp(c.in), c.rate).size(), c.out) << c.rate << " Hz, " << c.in << " samples";
    }
}

TEST(Resample, SixteenKilohertzIsACopy) {
    auto in = ramp(777);
    EXPECT_EQ(resample_to_16k(in, 16000), in);
}

TEST(Resample, FortyEightKilohertzTakesEveryThirdSample) {
    auto in = ramp(48);
    auto out = resample_to_16k(in, 48000);
    ASSERT_EQ(out.size(), 16u);
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], in[3 * i]) << i;
}

TEST(Resample, FortyFourKilohertzInterpolatesBetweenNeighbours) {
    std::vector<float> in(441);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = (i % 2 == 0) ? 1.0f : -1.0f;
    auto out = resample_to_16k(in, 44100);
    ASSERT_EQ(out.size(), 160u);
    const double ratio = 44100.0 / 16000.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        double pos = static_cast<double>(i) * ratio;
        auto idx = static_cast<std::size_t>(pos);
        float frac = static_cast<float>(pos - static_cast<double>(idx));
        float expected = frac * (in[idx + 1] - in[idx]) + in[idx];
        EXPECT_FLOAT_EQ(out[i], expected) << i;
    }
    // The last output lies between input[438] and input[439].
    EXPECT_EQ(static_cast<std::size_t>(159 * ratio), 438u);
}

TEST(Resample, EightKilohertzDoublesWithMidpoints) {
    const std::vector<float> in = {0.0f, 1.0f, -1.0f, 0.5f};
    auto out = resample_to_16k(in, 8000);
    const std::vector<float> expected = {0.0f, 0.5f, 1.0f, 0.0f, -1.0f, -0.25f, 0.5f, 0.5f};
    EXPECT_EQ(out, expected);
}

// Audio that arrives in pieces (as the voice-activity gate gets it) must be placed on the same
// 16 kHz grid as the whole recording: same samples to the bit, whatever the pieces' sizes.
TEST(StreamResample, PiecesGiveTheWholeRecordingsSamples) {
    const std::uint32_t rates[] = {8000, 16000, 22050, 44100, 48000, 192000};
    const std::size_t piece_sizes[] = {1, 7, 480, 441, 4410};
    std::vector<float> in(20000);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>((i * 7919) % 2001) / 1000.0f - 1.0f;
    for (auto rate : rates) {
        const auto whole = resample_to_16k(in, rate);
        for (auto piece : piece_sizes) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz in pieces of " << piece);
            auto state = make_stream_resampler(rate);
            std::vector<float> out(stream_resample_room(piece, rate));
            std::vector<float> joined;
            for (std::size_t at = 0; at < in.size(); at += piece) {
                const std::size_t n = std::min(piece, in.size() - at);
                const std::size_t got = stream_resample(state, std::span<const float>(in.data() + at, n), out);
                ASSERT_LE(got, out.size());
                joined.insert(joined.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got));
            }
            // The two ends differ by a sample or two: the stream waits for a neighbour the whole makes
            // up, and the whole stops where its length rounds down.
            const std::size_t common = std::min(joined.size(), whole.size());
            EXPECT_LE(std::max(joined.size(), whole.size()) - common, 2u);
            for (std::size_t i = 0; i < common; ++i) ASSERT_EQ(joined[i], whole[i]) << "sample " << i;
        }
    }
}

TEST(StreamResample, RoomCoversTheFullestPiece) {
    // 8 kHz doubles: a lone first sample waits for its neighbour, then a 480-sample piece
    // completes the 960 positions up to its own last sample.
    auto state = make_stream_resampler(8000);
    std::vector<float> first(1, 0.5f), piece(480, 0.25f);
    std::vector<float> out(stream_resample_room(480, 8000));
    ASSERT_GE(out.size(), 960u);
    EXPECT_EQ(stream_resample(state, first, out), 0u);
    EXPECT_EQ(stream_resample(state, piece, out), 960u);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], 0.375f);  // halfway between the first sample and the piece's first
}

}  // namespace
}  // namespace zonvo
