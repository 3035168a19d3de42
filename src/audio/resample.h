#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace zonvo {

inline constexpr std::uint32_t kTargetSampleRate = 16000;

// Linear interpolation to 16 kHz without a low-pass filter: cheap enough for every chunk, and
// speech recognisers cope with the little aliasing it leaves. 16 kHz input comes back copied.
std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t rate);

}  // namespace zonvo
