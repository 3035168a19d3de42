#pragma once
// WAV files for tests, including ill-formed ones: every header field can be set by hand.
#include <cstdint>
#include <string>
#include <vector>

namespace zonvo::testing {

struct WavHeader {
    std::uint16_t format_tag = 1;  // 1 PCM, 3 IEEE float, 0xFFFE extensible
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 16000;
    std::uint16_t bits_per_sample = 16;
    std::uint16_t valid_bits = 0;  // extensible only
    bool float_subformat = false;  // extensible only
};

// A RIFF/WAVE file with one fmt chunk and one data chunk holding the bytes as given.
std::vector<std::uint8_t> build_wav(const WavHeader& header, const std::vector<std::uint8_t>& data);

// 16-bit PCM from samples in -1..1.
std::vector<std::uint8_t> pcm16_wav(const std::vector<float>& samples, std::uint32_t rate = 16000,
                                    std::uint16_t channels = 1);
std::vector<std::uint8_t> pcm16_bytes(const std::vector<std::int16_t>& samples);

// A second of a 440 Hz tone with a little noise, at 16 kHz.
std::vector<float> tone_samples(double seconds, std::uint32_t rate = 16000);

}  // namespace zonvo::testing
