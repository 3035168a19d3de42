/*
 * Builds a complete WAV file in memory from float samples. The sample count is checked first, then
 * one buffer is sized for header and data, the header fields go in at fixed offsets, and the
 * samples follow as 16-bit values. Numbers are written low byte first by two small helpers, so the
 * bytes come out the same whatever the machine's own byte order.
 */
#include "audio/wav.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace zonvo {

namespace {

constexpr std::uint32_t kSampleRate = 16000;
constexpr std::uint16_t kChannels = 1;
constexpr std::uint16_t kBitsPerSample = 16;
constexpr std::uint16_t kBlockAlign = kChannels * kBitsPerSample / 8;
// The size fields are 32-bit: this many samples is the most a file can describe.
constexpr std::size_t kMaxSamples = (std::numeric_limits<std::uint32_t>::max() - 36) / kBlockAlign;

void put_u16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v & 0xff);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xff);
}

}  // namespace

std::int16_t float_to_pcm16(float sample) {
    float y = sample * 32767.0f;
    if (std::isnan(y)) return 0;
    // Clamping has to come before the cast, because converting a float outside the 16-bit range is
    // undefined. For example 0.5 becomes 16383.5 and is cut to 16383, while -1.5 becomes -49150.5
    // and is held at -32768.
    if (y < -32768.0f) y = -32768.0f;
    if (y > 32767.0f) y = 32767.0f;
    return static_cast<std::int16_t>(y);  // truncation toward zero
}

Result<std::vector<std::uint8_t>> encode_wav(std::span<const float> samples) {
    if (samples.size() > kMaxSamples) {
        return fail("Failed to write sample: recording too long for a WAV file (" +
                    std::to_string(samples.size()) + " samples)");
    }
    const auto data_size = static_cast<std::uint32_t>(samples.size() * kBlockAlign);
    std::vector<std::uint8_t> bytes(kWavHeaderSize + data_size);
    std::uint8_t* h = bytes.data();
    std::memcpy(h + 0, "RIFF", 4);
    // Counts what follows this field: the other 36 header bytes and the data, so 16000 samples
    // give 32036.
    put_u32(h + 4, 36 + data_size);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);
    put_u16(h + 22, kChannels);
    put_u32(h + 24, kSampleRate);
    put_u32(h + 28, kSampleRate * kBlockAlign);
    put_u16(h + 32, kBlockAlign);
    put_u16(h + 34, kBitsPerSample);
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, data_size);
    std::uint8_t* out = h + kWavHeaderSize;
    for (float s : samples) {
        put_u16(out, static_cast<std::uint16_t>(float_to_pcm16(s)));
        out += 2;
    }
    return bytes;
}

}  // namespace zonvo
