/*
 * Reduces the bytes of a WAV file to its format, its length per channel and its loudness.
 * summarize_wav walks the chunks in file order, remembers what "fmt " says and returns at the
 * first "data" chunk, so the format has to come first. Chunks of other kinds are stepped over.
 */
#include "wav_summary.h"

#include <cmath>
#include <cstring>

namespace zonvo::testing {

namespace {

// Neither reader checks bounds; the caller makes sure that the bytes are there.
std::uint32_t u32(std::string_view b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

std::uint16_t u16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      (static_cast<unsigned char>(b[at + 1]) << 8));
}

}  // namespace

std::optional<WavSummary> summarize_wav(std::string_view b) {
    if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return std::nullopt;
    // The RIFF size does not count its own 8 header bytes, so a file of 144 bytes must say 136.
    if (u32(b, 4) != b.size() - 8) return std::nullopt;
    WavSummary s;
    bool have_format = false;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        std::string_view id = b.substr(at, 4);
        std::size_t size = u32(b, at + 4);
        std::size_t body = at + 8;
        if (body + size > b.size()) return std::nullopt;
        if (id == "fmt " && size >= 16) {
            s.format = u16(b, body);
            s.channels = u16(b, body + 2);
            s.sample_rate = u32(b, body + 4);
            s.bits = u16(b, body + 14);
            have_format = true;
        } else if (id == "data") {
            if (!have_format || s.format != 1 || s.bits != 16 || s.channels == 0)
                return std::nullopt;
            s.samples = size / 2 / s.channels;
            double sum = 0;
            for (std::size_t i = 0; i + 1 < size; i += 2) {
                double v = static_cast<std::int16_t>(u16(b, body + i)) / 32768.0;
                sum += v * v;
            }
            // The mean runs over the samples of all channels together, and an empty chunk gives 0
            // instead of dividing by zero.
            s.rms = size >= 2 ? std::sqrt(sum / static_cast<double>(size / 2)) : 0.0;
            return s;
        }
        // Chunks start at even offsets: a 5-byte chunk at 12 puts the next one at 12 + 8 + 5 + 1 =
        // 26.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

}  // namespace zonvo::testing
