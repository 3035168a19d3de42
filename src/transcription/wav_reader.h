#pragma once
// A reader for RIFF/WAVE files held in memory: the fmt chunk (plain, WAVEFORMATEX or extensible)
// and the data chunk. Error texts follow the usual wording of WAV readers ("Ill-formed WAVE file:
// no RIFF tag found"), since they reach the user inside "Invalid WAV: ...".
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace zonvo {

enum class WavSampleFormat : std::uint8_t { Int, Float };

struct WavSpec {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits_per_sample = 0;  // valid bits; may be fewer than the container holds
    WavSampleFormat format = WavSampleFormat::Int;
};

struct WavContents {
    WavSpec spec;
    std::uint16_t bytes_per_sample = 0;  // container size of one sample
    std::uint32_t declared_samples = 0;  // as the data chunk's length announces, all channels
    std::span<const std::uint8_t> data;  // the data chunk's bytes that are present (may be short)
};

// Reads the header up to the start of the data chunk. The span must outlive the result.
Result<WavContents> parse_wav(std::span<const std::uint8_t> bytes);

// Every announced sample in file order as a float: integers scaled by 2^(bits-1), floats as they
// are. A sample that cannot be read (truncated data, an encoding this reader does not decode) is
// left out and reading goes on.
std::vector<float> read_wav_samples(const WavContents& wav);

}  // namespace zonvo
