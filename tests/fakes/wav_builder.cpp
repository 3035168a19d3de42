/*
 * Builds WAV files byte by byte, low byte first, whatever the byte order of the host. build_wav
 * fills the format chunk in a buffer of its own, because its length has to be written before it.
 * pcm16_wav scales floats to integers and passes them through pcm16_bytes to build_wav.
 * tone_samples gives the same signal on every run, since its noise starts from a fixed seed.
 */
#include "wav_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zonvo::testing {

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xff));
}

// Takes exactly four characters, so a shorter tag must be padded, as "fmt " is.
void put_tag(std::vector<std::uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

}  // namespace

std::vector<std::uint8_t> build_wav(const WavHeader& h, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> fmt;
    // Sample sizes round up to whole bytes: 12 bits give (12 + 7) / 8 = 2 bytes, so a stereo frame
    // takes 4.
    const std::uint16_t block_align =
        static_cast<std::uint16_t>(h.channels * ((h.bits_per_sample + 7) / 8));
    put16(fmt, h.format_tag);
    put16(fmt, h.channels);
    put32(fmt, h.sample_rate);
    put32(fmt, block_align * h.sample_rate);
    put16(fmt, block_align);
    put16(fmt, h.bits_per_sample);
    // The extension adds a length field and 22 bytes: valid bits (2), channel mask (4) and
    // sub-format (16), so the chunk grows from 16 to 40 bytes.
    if (h.format_tag == 0xFFFE) {
        put16(fmt, 22);
        put16(fmt, h.valid_bits);
        put32(fmt, 0);
        const std::uint8_t guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                            0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        put16(fmt, h.float_subformat ? 3 : 1);
        fmt.insert(fmt.end(), guid_tail, guid_tail + 14);
    }
    std::vector<std::uint8_t> out;
    put_tag(out, "RIFF");
    // The size leaves out the 8 bytes of tag and size before it: 100 data bytes with a plain
    // format chunk give 4 + 8 + 16 + 8 + 100 = 136 in a file of 144.
    put32(out, static_cast<std::uint32_t>(4 + 8 + fmt.size() + 8 + data.size()));
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put32(out, static_cast<std::uint32_t>(fmt.size()));
    out.insert(out.end(), fmt.begin(), fmt.end());
    put_tag(out, "data");
    put32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<std::uint8_t> pcm16_bytes(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> out;
    out.reserve(samples.size() * 2);
    for (auto s : samples) put16(out, static_cast<std::uint16_t>(s));
    return out;
}

std::vector<std::uint8_t> pcm16_wav(const std::vector<float>& samples, std::uint32_t rate,
                                    std::uint16_t channels) {
    std::vector<std::int16_t> ints;
    ints.reserve(samples.size());
    // Clamping comes before the cast, because a float outside the integer's range has no defined
    // conversion; 1.5 becomes 32767 and -1.5 becomes -32767.
    for (float s : samples)
        ints.push_back(static_cast<std::int16_t>(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
    WavHeader h;
    h.sample_rate = rate;
    h.channels = channels;
    return build_wav(h, pcm16_bytes(ints));
}

std::vector<float> tone_samples(double seconds, std::uint32_t rate) {
    const auto n = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(n);
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        noise = noise * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly; divided by 2^24, centred and scaled they give
        // jitter within 0.01 of zero.
        const float jitter = (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f) * 0.02f;
        out[i] = 0.3f * static_cast<float>(
                            std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / rate)) +
                 jitter;
    }
    return out;
}

}  // namespace zonvo::testing
