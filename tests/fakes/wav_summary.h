#pragma once
// What a fake speech service checks of the WAV it was sent.
#include <cstdint>
#include <optional>
#include <string_view>

namespace zonvo::testing {

struct WavSummary {
    std::uint16_t format = 0;  // 1: PCM
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits = 0;
    std::size_t samples = 0;  // per channel
    double rms = 0.0;         // of the samples, full scale 1.0
};

// Nothing when the bytes are not a RIFF/WAVE file with a PCM 16-bit "fmt " and a "data" chunk
// whose length matches the file.
std::optional<WavSummary> summarize_wav(std::string_view bytes);

}  // namespace zonvo::testing
