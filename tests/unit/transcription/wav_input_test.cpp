// From WAV bytes to the 16 kHz mono samples the engine gets: the reader's errors, the header
// checks, the size cap, sample scaling, down-mixing and resampling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio/wav.h"
#include "transcription/local_engine.h"
#include "transcription/wav_reader.h"
#include "wav_builder.h"

namespace zonvo {
namespace {

using testing::build_wav;
using testing::pcm16_bytes;
using testing::WavHeader;
using Bytes = std::vector<std::uint8_t>;

// Turns the result into one string so that a table can compare it. A file accepted by mistake
// shows up as "(no error)" in the failure output.
std::string error_of(const Bytes& wav) {
    auto out = wav_bytes_to_engine_samples(wav);
    if (out) return "(no error)";
    return transcription_error_text(out.error());
}

// A bare literal turned into a view ends at its first NUL, so text with zero bytes inside needs a
// std::string with an explicit length, as the "AVI " row below does with 12.
Bytes text_bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// WAV numbers are stored low byte first. The copy is changed and returned, so one good file can
// serve several broken variants; both at and at + 1 must lie inside it.
Bytes with_u16_at(Bytes b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v & 0xff);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    return b;
}

// Each file has a single fault, so the expected text shows which check caught it.
TEST(WavInput, IllFormedFilesAreRejectedWithTheReadersText) {
    const Bytes good = build_wav({}, pcm16_bytes({1, 2, 3, 4}));
    // A 12-byte RIFF/WAVE header followed at once by an empty data chunk: the reader has to refuse
    // it because the sample format is not known yet.
    Bytes data_before_fmt = text_bytes("RIFF");
    data_before_fmt.insert(data_before_fmt.end(), {36, 0, 0, 0});
    for (char c : std::string("WAVEdata")) data_before_fmt.push_back(static_cast<std::uint8_t>(c));
    data_before_fmt.insert(data_before_fmt.end(), {0, 0, 0, 0});
    // Three 16-bit samples are 6 bytes, but a stereo frame takes 4, so the data ends in the middle
    // of a frame.
    Bytes odd_stereo = build_wav({.channels = 2}, pcm16_bytes({1, 2, 3}));
    // fmt chunk of a 16-byte header starts at 20; channels at 22, block align at 32, bits at 34.
    const Bytes zero_channels = with_u16_at(good, 22, 0);
    const Bytes adpcm = with_u16_at(good, 20, 2);
    const Bytes twelve_bits = with_u16_at(good, 34, 12);
    // The fmt body runs from byte 20 to 36, so a cut at 30 ends inside it.
    const Bytes truncated_header(good.begin(), good.begin() + 30);

    struct Case {
        const char* name;
        Bytes wav;
        std::string error;
    };
    const std::string p = "Invalid audio: Invalid WAV: ";
    const Case cases[] = {
        {"empty", {}, p + "Failed to read enough bytes."},
        {"no RIFF", text_bytes("RIFX\x24\0\0\0WAVE"),
         p + "Ill-formed WAVE file: no RIFF tag found"},
        {"no WAVE", text_bytes(std::string("RIFF\x24\0\0\0AVI ", 12)),
         p + "Ill-formed WAVE file: no WAVE tag found"},
        {"data before fmt", data_before_fmt, p + "Ill-formed WAVE file: missing fmt chunk"},
        {"zero channels", zero_channels, p + "Ill-formed WAVE file: file contains zero channels"},
        {"half a frame", odd_stereo, p + "Ill-formed WAVE file: invalid data chunk length"},
        {"ADPCM", adpcm, p + "The wave format of the file is not supported."},
        {"12-bit plain PCM", twelve_bits,
         p + "Ill-formed WAVE file: bits per sample is not a multiple of 8"},
        {"header cut short", truncated_header, p + "Failed to read enough bytes."},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.wav), c.error) << c.name;
}

// The extensible tag 0xFFFE carries the number of valid bits apart from the 32-bit container. That
// lets 33 bits reach the range check while the container itself stays readable.
TEST(WavInput, HeaderFieldsAreCheckedAtTheirLimits) {
    auto wav_with = [](std::uint32_t rate, std::uint16_t channels, std::uint16_t valid_bits) {
        WavHeader h{.format_tag = 0xFFFE,
                    .channels = channels,
                    .sample_rate = rate,
                    .bits_per_sample = 32,
                    .valid_bits = valid_bits};
        // Four frames of silence: 4 frames times the channels times 4 bytes a sample, so the data
        // length fits whichever channel count is tried.
        return build_wav(h, Bytes(4u * channels * 4u, 0));
    };
    struct Case {
        std::uint32_t rate;
        std::uint16_t channels;
        std::uint16_t bits;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {7999, 1, 32, "Invalid audio: Invalid sample rate 7999 Hz. Expected 8000 - 192000 Hz."},
        {8000, 1, 32, ""},
        {192000, 1, 32, ""},
        {192001, 1, 32, "Invalid audio: Invalid sample rate 192001 Hz. Expected 8000 - 192000 Hz."},
        {16000, 8, 32, ""},
        {16000, 9, 32, "Invalid audio: Invalid channel count 9. Expected 1 - 8 channels."},
        {16000, 1, 33, "Invalid audio: Invalid bits per sample 33. Expected 1 - 32 bits."},
    };
    for (const auto& c : cases) {
        auto out = wav_bytes_to_engine_samples(wav_with(c.rate, c.channels, c.bits));
        if (c.error.empty())
            EXPECT_TRUE(out.has_value()) << c.rate << "/" << c.channels << "/" << c.bits;
        else
            EXPECT_EQ(out ? "(accepted)" : transcription_error_text(out.error()), c.error);
    }
    // Zero bits never reach the range check: the reader refuses them first.
    WavHeader zero_bits{.bits_per_sample = 0};
    EXPECT_EQ(error_of(build_wav(zero_bits, {})),
              "Invalid audio: Invalid WAV: Ill-formed WAVE file: bits per sample is 0");
}

// The size is checked before the content is read. At the cap the zeros get as far as the missing
// RIFF tag, and one byte more changes the error to the size message.
TEST(WavInput, SizeCapAcceptsExactlyOneHundredMebibytes) {
    Bytes at_cap(kMaxWavBytes, 0);
    // Zeros are no WAV, but the size check lets them through to the reader.
    EXPECT_EQ(error_of(at_cap),
              "Invalid audio: Invalid WAV: Ill-formed WAVE file: no RIFF tag found");
    at_cap.push_back(0);
    // The size in the message is in whole units, so one byte over the cap still reads as 100 MB.
    EXPECT_EQ(error_of(at_cap),
              "Invalid audio: Audio data too large (100 MB). Maximum allowed is 100 MB.");
}

// Samples are divided by 32768: 16384 becomes 0.5 and -32768 becomes -1.0, while 32767 stays just
// under 1. Dividing by a power of two is exact here, so the floats can be compared with plain
// equality.
TEST(WavInput, SixteenKilohertzMonoGoesThroughScaledButOtherwiseUnchanged) {
    auto out =
        wav_bytes_to_engine_samples(build_wav({}, pcm16_bytes({0, 16384, -32768, 32767, -1})));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, (std::vector<float>{0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f, -1.0f / 32768.0f}));
}

TEST(WavInput, TheRecordersOwnWavReachesTheEngineSampleForSample) {
    const std::vector<float> recorded = {0.0f, 0.25f, -0.5f, 0.999f, -1.0f};
    auto wav = encode_wav(recorded);
    ASSERT_TRUE(wav.has_value()) << wav.error();
    auto out = wav_bytes_to_engine_samples(*wav);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), recorded.size());
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        // The expected value is the recorded one after rounding to 16 bits, not the original
        // float. Going through float_to_pcm16 keeps this test right if the encoder's scaling
        // changes.
        EXPECT_EQ((*out)[i], static_cast<float>(float_to_pcm16(recorded[i])) / 32768.0f) << i;
    }
}

TEST(WavInput, StereoAt44100IsAveragedAndResampledByLinearInterpolation) {
    const std::size_t frames = 44100;
    std::vector<std::int16_t> interleaved;
    for (std::size_t i = 0; i < frames; ++i) {
        // The right channel is minus half the left, so the average is about a quarter of the left.
        // Using one channel alone, or adding without halving, would give clearly different values.
        interleaved.push_back(static_cast<std::int16_t>(i % 1000));
        interleaved.push_back(static_cast<std::int16_t>(-(static_cast<int>(i % 1000)) / 2));
    }
    auto out = wav_bytes_to_engine_samples(
        build_wav({.channels = 2, .sample_rate = 44100}, pcm16_bytes(interleaved)));
    ASSERT_TRUE(out.has_value());
    // The step is 44100 / 16000 = 2.75625 input frames for each output sample, and a fractional
    // last sample is dropped.
    EXPECT_EQ(out->size(), static_cast<std::size_t>(std::floor(frames / 2.75625)));
    auto mono = [&](std::size_t k) {
        const float a = static_cast<float>(interleaved[2 * k]) / 32768.0f;
        const float b = static_cast<float>(interleaved[2 * k + 1]) / 32768.0f;
        return (a + b) * 0.5f;
    };
    // The first, second and last outputs cover the edges, and 77 stands for the middle.
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{77}, out->size() - 1}) {
        // For i = 1 the position is 2.75625, so k is 2 and f is 0.75625: the result is 0.24375 of
        // frame 2 plus 0.75625 of frame 3. The position is kept as a double, since a float would
        // lose the fraction at large indexes.
        const double pos = static_cast<double>(i) * 2.75625;
        const auto k = static_cast<std::size_t>(pos);
        const auto f = static_cast<float>(pos - static_cast<double>(k));
        // The right neighbour is held at the last frame, so a position near the end can't read
        // past the data.
        const float expected = (1.0f - f) * mono(k) + f * mono(std::min(k + 1, frames - 1));
        EXPECT_FLOAT_EQ((*out)[i], expected) << i;
    }
}

// 8-bit samples are unsigned around 128, so 192 gives 64 / 128 = 0.5. In 24 bits 0x400000 is half
// of 2^23, and 0xC00000 is negative after sign extension. With 24 valid bits in 32 the value sits
// in the upper bytes, so 0x40000000 is measured against 2^31.
TEST(WavInput, EncodingsBeyondSixteenBitsAreScaledByTheirWidth) {
    struct Case {
        const char* name;
        WavHeader header;
        Bytes data;
        std::vector<float> expected;
    };
    float quarter = 0.25f;
    Bytes float_data(4);
    // Copies the float's bytes in the machine's own order, which matches the file's low-byte-first
    // order only on a little-endian host.
    std::memcpy(float_data.data(), &quarter, 4);
    const Case cases[] = {
        {"8-bit is unsigned", {.bits_per_sample = 8}, {128, 192, 0}, {0.0f, 0.5f, -1.0f}},
        {"24-bit", {.bits_per_sample = 24}, {0x00, 0x00, 0x40, 0x00, 0x00, 0xC0}, {0.5f, -0.5f}},
        {"32-bit float", {.format_tag = 3, .bits_per_sample = 32}, float_data, {0.25f}},
        {"extensible 24 valid bits in 32",
         {.format_tag = 0xFFFE, .bits_per_sample = 32, .valid_bits = 24},
         {0x00, 0x00, 0x00, 0x40},
         {0.5f}},
    };
    for (const auto& c : cases) {
        auto out = wav_bytes_to_engine_samples(build_wav(c.header, c.data));
        // The message on the right is evaluated only when the assertion fails, so error() is not
        // called on a good result.
        ASSERT_TRUE(out.has_value()) << c.name << ": " << transcription_error_text(out.error());
        EXPECT_EQ(*out, c.expected) << c.name;
    }
}

TEST(WavInput, SamplesMissingFromAShortFileAreLeftOut) {
    Bytes wav = build_wav({}, pcm16_bytes({16384, 16384, 16384}));
    // Three of the six data bytes remain while the header still announces six. The one whole
    // sample is kept and the odd byte after it is ignored, with no error.
    wav.resize(wav.size() - 3);  // one and a half samples gone
    auto out = wav_bytes_to_engine_samples(wav);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, (std::vector<float>{0.5f}));
}

// The sum is always divided by the full channel count: the last frame {0.5, missing} gives 0.25,
// not 0.5. With three channels a lone 0.3 gives 0.1, and there a near comparison is used because
// thirds are not exact in floats.
TEST(WavInput, DownmixAveragesFramesAndCountsAMissingTailAsSilence) {
    EXPECT_EQ(downmix_to_mono({1.0f, 0.0f, 0.5f}, 2), (std::vector<float>{0.5f, 0.25f}));
    auto three = downmix_to_mono({0.3f, 0.6f, 0.9f, 0.3f}, 3);
    ASSERT_EQ(three.size(), 2u);
    EXPECT_FLOAT_EQ(three[0], 0.6f);
    EXPECT_FLOAT_EQ(three[1], 0.1f);
    EXPECT_EQ(downmix_to_mono({0.1f, 0.2f}, 1), (std::vector<float>{0.1f, 0.2f}));
}

// One second of input has to give 16000 samples from either side: 8000 is doubled and 48000 is cut
// to a third.
TEST(WavInput, ResamplingCountsFollowTheRateRatio) {
    EXPECT_TRUE(resample_to_16k({}, 8000).empty());
    EXPECT_EQ(resample_to_16k(std::vector<float>(8000, 0.0f), 8000).size(), 16000u);
    EXPECT_EQ(resample_to_16k(std::vector<float>(48000, 0.0f), 48000).size(), 16000u);
    // Upsampling reads one past the end as the last sample.
    EXPECT_EQ(resample_to_16k({0.0f, 1.0f}, 8000), (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
}

}  // namespace
}  // namespace zonvo
