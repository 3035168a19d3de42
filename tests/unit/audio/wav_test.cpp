/*
 * Checks the WAV encoder byte by byte: the header for empty input, the two size fields that grow
 * with the data, and the conversion of floats to 16-bit samples. Two small readers pick numbers
 * out of the encoded bytes, so the tests do not depend on the byte order of the machine. The
 * conversion table is run through both the encoder and float_to_pcm16, which must agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "audio/wav.h"

namespace zonvo {
namespace {

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    // The top byte is widened before its shift, since 0x80 or more shifted by 24 does not fit in a
    // signed int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::int16_t sample_at(const std::vector<std::uint8_t>& b, std::size_t index) {
    std::size_t at = kWavHeaderSize + 2 * index;
    return static_cast<std::int16_t>(b[at] | (b[at + 1] << 8));
}

TEST(EncodeWav, EmptyInputIsExactlyTheHeader) {
    auto wav = encode_wav({});
    ASSERT_TRUE(wav);
    const std::vector<std::uint8_t> expected = {
        'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E',   // RIFF, 36 + data size
        'f', 'm', 't', ' ', 16, 0, 0, 0,                       // format chunk of 16 bytes
        1, 0, 1, 0,                                            // PCM, one channel
        0x80, 0x3e, 0, 0,                                      // 16000 Hz
        0x00, 0x7d, 0, 0,                                      // 32000 bytes per second
        2, 0, 16, 0,                                           // 2 bytes per frame, 16 bits
        'd', 'a', 't', 'a', 0, 0, 0, 0,                        // no data
    };
    EXPECT_EQ(*wav, expected);
}

TEST(EncodeWav, OneQuarterSample) {
    const float samples[] = {0.25f};
    auto wav = encode_wav(samples);
    ASSERT_TRUE(wav);
    ASSERT_EQ(wav->size(), 46u);
    EXPECT_EQ(u32_at(*wav, 4), 38u);
    EXPECT_EQ(u32_at(*wav, 40), 2u);
    // 0.25 * 32767 is 8191.75, and the fraction is dropped, not rounded.
    EXPECT_EQ(sample_at(*wav, 0), 8191);
}

// The scale is 32767 on both sides, so -1.0 gives -32767 and -32768 is reached only by clamping,
// as with -1.5. 0.99999 becomes 32766.67 and is cut to 32766; NaN becomes silence.
TEST(EncodeWav, SampleConversionScalesClampsAndTruncates) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float in;
        std::int16_t out;
    } cases[] = {
        {0.0f, 0},          {1.0f, 32767},        {-1.0f, -32767},     {0.5f, 16383},
        {-0.5f, -16383},    {0.25f, 8191},        {-0.25f, -8191},     {1.5f, 32767},
        {-1.5f, -32768},    {inf, 32767},         {-inf, -32768},      {std::nanf(""), 0},
        {1e-6f, 0},         {-1e-6f, 0},          {0.99999f, 32766},
    };
    std::vector<float> in;
    for (const auto& c : cases) in.push_back(c.in);
    auto wav = encode_wav(in);
    ASSERT_TRUE(wav);
    ASSERT_EQ(wav->size(), kWavHeaderSize + 2 * in.size());
    EXPECT_EQ(u32_at(*wav, 40), 2 * in.size());
    EXPECT_EQ(u32_at(*wav, 4), 36 + 2 * in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(sample_at(*wav, i), cases[i].out) << "input " << cases[i].in;
        EXPECT_EQ(float_to_pcm16(cases[i].in), cases[i].out) << "input " << cases[i].in;
    }
}

TEST(EncodeWav, SamplesAreLittleEndianInOrder) {
    const float samples[] = {-1.0f, 1.0f, 0.0f};
    auto wav = encode_wav(samples);
    ASSERT_TRUE(wav);
    const std::vector<std::uint8_t> data(wav->begin() + kWavHeaderSize, wav->end());
    // -32767 is 0x8001 and 32767 is 0x7fff, each stored low byte first.
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0x01, 0x80, 0xff, 0x7f, 0x00, 0x00}));
}

}  // namespace
}  // namespace zonvo
