#pragma once
// The recording format of the whole app: RIFF/WAVE, PCM, mono, 16000 Hz, 16-bit, a 44-byte header
// and nothing else.
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace zonvo {

inline constexpr std::size_t kWavHeaderSize = 44;

// Samples are 16 kHz mono floats; each is scaled by 32767, clamped and truncated toward zero,
// so -1.0 gives -32767 and NaN gives 0.
Result<std::vector<std::uint8_t>> encode_wav(std::span<const float> samples);

// One float sample as the 16-bit value encode_wav writes for it.
std::int16_t float_to_pcm16(float sample);

}  // namespace zonvo
