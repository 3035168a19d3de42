#include "audio/resample.h"

#include <limits>

namespace zonvo {

namespace {

std::size_t output_length(std::size_t n_in, double ratio) {
    double n = static_cast<double>(n_in) / ratio;
    if (!(n > 0.0)) return 0;  // negative or NaN
    if (n >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(n);
}

}  // namespace

std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t rate) {
    if (rate == kTargetSampleRate) return std::vector<float>(samples.begin(), samples.end());
    // No rate means no time base: nothing can be placed on a 16 kHz grid.
    if (rate == 0) return {};
    const double ratio = static_cast<double>(rate) / static_cast<double>(kTargetSampleRate);
    const std::size_t n_out = output_length(samples.size(), ratio);
    std::vector<float> out(n_out);
    for (std::size_t i = 0; i < n_out; ++i) {
        const double pos = static_cast<double>(i) * ratio;
        const auto idx = static_cast<std::size_t>(pos);
        const float s0 = idx < samples.size() ? samples[idx] : 0.0f;
        const float s1 = idx + 1 < samples.size() ? samples[idx + 1] : s0;
        const auto frac = static_cast<float>(pos - static_cast<double>(idx));
        out[i] = frac * (s1 - s0) + s0;
    }
    return out;
}

}  // namespace zonvo
