#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace zonvo {

inline constexpr std::uint32_t kTargetSampleRate = 16000;

// Linear interpolation to 16 kHz without a low-pass filter: cheap enough for every chunk, and
// speech recognisers cope with the little aliasing it leaves. 16 kHz input comes back copied.
std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t rate);

// The same interpolation fed piece by piece, for audio that arrives while it is being listened
// to: the pieces together give the very samples resample_to_16k gives for the whole. Only the
// ends differ, by a sample or two: a sample here waits for the input sample after it.
struct StreamResampler {
    std::uint32_t rate = kTargetSampleRate;
    std::uint64_t next_out = 0;  // index of the next 16 kHz sample
    std::uint64_t seen = 0;      // input samples taken before the current piece
    float last = 0.0f;           // the last of them
};

StreamResampler make_stream_resampler(std::uint32_t rate);

// Room `out` needs for any piece of `piece_size` samples.
std::size_t stream_resample_room(std::size_t piece_size, std::uint32_t rate);

// Writes the 16 kHz samples that `piece` completes to the front of `out` and returns their count.
// Never allocates.
std::size_t stream_resample(StreamResampler& state, std::span<const float> piece, std::span<float> out);

}  // namespace zonvo
