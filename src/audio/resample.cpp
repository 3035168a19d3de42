#include "audio/resample.h"

#include <algorithm>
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

double ratio_of(std::uint32_t rate) { return static_cast<double>(rate) / static_cast<double>(kTargetSampleRate); }

// One output sample between s0 and s1; both paths share it so they agree to the bit.
float interpolate(double pos, std::size_t idx, float s0, float s1) {
    const auto frac = static_cast<float>(pos - static_cast<double>(idx));
    return frac * (s1 - s0) + s0;
}

}  // namespace

std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t rate) {
    if (rate == kTargetSampleRate) return std::vector<float>(samples.begin(), samples.end());
    // No rate means no time base: nothing can be placed on a 16 kHz grid.
    if (rate == 0) return {};
    const double ratio = ratio_of(rate);
    const std::size_t n_out = output_length(samples.size(), ratio);
    std::vector<float> out(n_out);
    for (std::size_t i = 0; i < n_out; ++i) {
        const double pos = static_cast<double>(i) * ratio;
        const auto idx = static_cast<std::size_t>(pos);
        const float s0 = idx < samples.size() ? samples[idx] : 0.0f;
        const float s1 = idx + 1 < samples.size() ? samples[idx + 1] : s0;
        out[i] = interpolate(pos, idx, s0, s1);
    }
    return out;
}

StreamResampler make_stream_resampler(std::uint32_t rate) { return StreamResampler{rate, 0, 0, 0.0f}; }

std::size_t stream_resample_room(std::size_t piece_size, std::uint32_t rate) {
    if (rate == 0) return 0;
    // Up to piece_size / ratio new positions, plus the one that was waiting for this piece.
    return piece_size * kTargetSampleRate / rate + 2;
}

std::size_t stream_resample(StreamResampler& state, std::span<const float> piece, std::span<float> out) {
    if (state.rate == 0 || piece.empty()) return 0;
    if (state.rate == kTargetSampleRate) {
        const std::size_t n = std::min(piece.size(), out.size());
        std::copy_n(piece.begin(), n, out.begin());
        state.seen += piece.size();
        state.next_out += piece.size();
        state.last = piece.back();
        return n;
    }
    const double ratio = ratio_of(state.rate);
    const std::uint64_t total = state.seen + piece.size();
    // Input sample k (absolute) is `last` when it precedes this piece, else the piece's.
    auto at = [&](std::uint64_t k) { return k < state.seen ? state.last : piece[k - state.seen]; };
    std::size_t written = 0;
    while (written < out.size()) {
        const double pos = static_cast<double>(state.next_out) * ratio;
        const auto idx = static_cast<std::uint64_t>(pos);
        if (idx + 1 >= total) break;
        out[written++] = interpolate(pos, static_cast<std::size_t>(idx), at(idx), at(idx + 1));
        ++state.next_out;
    }
    state.seen = total;
    state.last = piece.back();
    return written;
}

}  // namespace zonvo
