/*
 * Reads a WAVE file from memory in two steps. parse_wav walks the chunks with a bounds-checked
 * cursor, validates the format and returns a view of the sample bytes without copying them.
 * read_wav_samples then turns that view into floats. The format checks come first because the
 * later arithmetic divides by the channel count and the sample size they establish.
 */
#include "transcription/wav_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

namespace zonvo {

namespace {

constexpr const char* kShortRead = "Failed to read enough bytes.";
constexpr const char* kUnsupported = "The wave format of the file is not supported.";

std::string ill_formed(const char* reason) {
    return std::string("Ill-formed WAVE file: ") + reason;
}

// Compared as a whole with the 16 subformat bytes of an extensible header.
constexpr std::array<std::uint8_t, 16> kSubtypePcm = {
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
constexpr std::array<std::uint8_t, 16> kSubtypeFloat = {
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

// Walks the bytes front to back. take and skip check the length before they move, so pos never
// passes the end and left() cannot wrap. A failed read leaves pos where it was.
struct Cursor {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;

    std::size_t left() const { return bytes.size() - pos; }
    Status take(void* out, std::size_t n) {
        if (left() < n) return fail(kShortRead);
        std::memcpy(out, bytes.data() + pos, n);
        pos += n;
        return ok();
    }
    // WAVE numbers are little-endian: the bytes 0x44 0xAC give 0xAC44, which is 44100.
    Result<std::uint16_t> u16() {
        std::uint8_t b[2];
        if (auto s = take(b, 2); !s) return fail(s.error());
        return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    }
    Result<std::uint32_t> u32() {
        std::uint8_t b[4];
        // Each byte is widened first, because shifting a promoted int left by 24 could reach its
        // sign bit.
        if (auto s = take(b, 4); !s) return fail(s.error());
        return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
               (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    Status skip(std::size_t n) {
        if (left() < n) return fail(kShortRead);
        pos += n;
        return ok();
    }
};

// Unwraps a Result into a new variable or returns its error from the enclosing function. It
// expands to several statements, so it needs a braced scope, and a name can be used once per
// scope.
#define ZONVO_TRY(var, expr)                               \
    auto var##_r = (expr);                                 \
    if (!var##_r) return fail(std::move(var##_r).error()); \
    auto var = *var##_r

// Reads the fmt chunk body (its first chunk_len bytes) and leaves the cursor after the chunk.
Result<WavContents> read_fmt(Cursor& c, std::uint32_t chunk_len) {
    if (chunk_len < 16) return fail(ill_formed("invalid fmt chunk size"));
    // Kept to work out at the end how much of the chunk the fields used.
    const std::size_t start = c.pos;
    ZONVO_TRY(format_tag, c.u16());
    ZONVO_TRY(channels, c.u16());
    ZONVO_TRY(rate, c.u32());
    ZONVO_TRY(bytes_per_sec, c.u32());
    ZONVO_TRY(block_align, c.u16());
    ZONVO_TRY(bits, c.u16());

    if (channels == 0) return fail(ill_formed("file contains zero channels"));
    // The container size of one sample: 16-bit stereo has a block of 4 bytes, and 4 / 2 channels
    // gives 2.
    const std::uint16_t bytes_per_sample = static_cast<std::uint16_t>(block_align / channels);
    // Together with the zero check below this rules out a container size of 0, by which parse_wav
    // later divides: 0 bytes allow only 0 bits, and 0 bits are refused.
    if (bits > static_cast<std::uint32_t>(bytes_per_sample) * 8) {
        return fail(ill_formed("sample bits exceeds size of sample"));
    }
    // Multiplied in 64 bits, since a 16-bit block size times a 32-bit rate can overflow 32 bits.
    if (static_cast<std::uint64_t>(bytes_per_sec) !=
        static_cast<std::uint64_t>(block_align) * rate) {
        return fail(ill_formed("inconsistent fmt chunk"));
    }
    if (bits % 8 != 0) return fail(ill_formed("bits per sample is not a multiple of 8"));
    if (bits == 0) return fail(ill_formed("bits per sample is 0"));

    WavContents out;
    // Int is the starting assumption; the float branches below replace it.
    out.spec = {channels, rate, bits, WavSampleFormat::Int};
    out.bytes_per_sample = bytes_per_sample;

    switch (format_tag) {
        case 0x0001: {  // PCM
            if (chunk_len != 16 && chunk_len != 18 && chunk_len != 40) {
                return fail(ill_formed("unexpected fmt chunk size"));
            }
            if (chunk_len != 16) {
                ZONVO_TRY(cb_size, c.u16());
                (void)cb_size;  // meaningless for PCM, and non-zero in files found in the wild
                if (bits != 8 && bits != 16 && bits != 24)
                    return fail(ill_formed("bits per sample is not 8 or 16"));
            }
            break;
        }
        case 0x0003: {  // IEEE float
            if (chunk_len != 16 && chunk_len != 18)
                return fail(ill_formed("unexpected fmt chunk size"));
            if (chunk_len == 18) {
                ZONVO_TRY(cb_size, c.u16());
                if (cb_size != 0) return fail(ill_formed("unexpected WAVEFORMATEX size"));
            }
            if (bits != 32) return fail(ill_formed("bits per sample is not 32"));
            out.spec.format = WavSampleFormat::Float;
            break;
        }
        case 0xfffe: {  // WAVE_FORMAT_EXTENSIBLE
            // The 16 common bytes, 2 for the size field, 2 for the valid bits, 4 for the channel
            // mask and 16 for the subformat make 40.
            if (chunk_len < 40) return fail(ill_formed("unexpected fmt chunk size"));
            ZONVO_TRY(cb_size, c.u16());
            if (cb_size != 22) return fail(ill_formed("unexpected WAVEFORMATEXTENSIBLE size"));
            ZONVO_TRY(valid_bits, c.u16());
            ZONVO_TRY(channel_mask, c.u32());
            (void)channel_mask;
            std::array<std::uint8_t, 16> subformat{};
            if (auto s = c.take(subformat.data(), subformat.size()); !s) return fail(s.error());
            if (subformat == kSubtypePcm)
                out.spec.format = WavSampleFormat::Int;
            else if (subformat == kSubtypeFloat)
                out.spec.format = WavSampleFormat::Float;
            else
                return fail(kUnsupported);
            // A zero here is an obviously wrong header; the container size stands instead.
            if (valid_bits > 0) out.spec.bits_per_sample = valid_bits;
            break;
        }
        default:
            return fail(kUnsupported);
    }
    // Whatever the chunk holds beyond the fields above is not needed.
    const std::size_t used = c.pos - start;
    // The length checks above leave used no larger than chunk_len, so the subtraction cannot wrap.
    // A PCM chunk of 40 bytes has used 18 here and skips 22.
    if (chunk_len > used) {
        if (auto s = c.skip(chunk_len - used); !s) return fail(s.error());
    }
    return out;
}

}  // namespace

// Stops at the first data chunk and ignores whatever follows it. A file without one runs out of
// bytes and fails with the short-read text.
Result<WavContents> parse_wav(std::span<const std::uint8_t> bytes) {
    Cursor c{bytes};
    std::array<std::uint8_t, 4> tag{};
    if (auto s = c.take(tag.data(), 4); !s) return fail(s.error());
    if (std::memcmp(tag.data(), "RIFF", 4) != 0) return fail(ill_formed("no RIFF tag found"));
    // The announced file length is read only to move past it; the span's real size sets the
    // limits.
    ZONVO_TRY(riff_len, c.u32());
    (void)riff_len;
    if (auto s = c.take(tag.data(), 4); !s) return fail(s.error());
    if (std::memcmp(tag.data(), "WAVE", 4) != 0) return fail(ill_formed("no WAVE tag found"));

    std::optional<WavContents> fmt;
    for (;;) {
        if (auto s = c.take(tag.data(), 4); !s) return fail(s.error());
        ZONVO_TRY(len, c.u32());
        if (std::memcmp(tag.data(), "fmt ", 4) == 0) {
            ZONVO_TRY(parsed, read_fmt(c, len));
            // If several fmt chunks come before the data, the last one counts.
            fmt = parsed;
        } else if (std::memcmp(tag.data(), "data", 4) == 0) {
            if (!fmt) return fail(ill_formed("missing fmt chunk"));
            WavContents out = *fmt;
            // A length of 7 with 2-byte samples gives 3, and 3 * 2 is not 7, so the file is
            // refused.
            const std::uint32_t samples = len / out.bytes_per_sample;
            if (static_cast<std::uint64_t>(samples) * out.bytes_per_sample != len) {
                return fail(ill_formed("data chunk length is not a multiple of sample size"));
            }
            // Samples are counted over all channels, so a stereo file with an odd count ends in
            // the middle of a frame.
            if (samples % out.spec.channels != 0)
                return fail(ill_formed("invalid data chunk length"));
            out.declared_samples = samples;
            // A file cut short is still accepted: the view covers the bytes that are there, while
            // declared_samples keeps the announced count.
            out.data = bytes.subspan(c.pos, std::min<std::size_t>(len, c.left()));
            return out;
        } else {
            if (auto s = c.skip(len); !s) return fail(s.error());
            // Chunks are padded to an even length; writers that leave the pad out exist too.
            if ((len & 1u) != 0 && c.left() > 0 && c.bytes[c.pos] == 0) c.pos += 1;
        }
    }
}

// An encoding it cannot decode gives an empty vector, not an error, so callers have to look at the
// size.
std::vector<float> read_wav_samples(const WavContents& wav) {
    std::vector<float> out;
    const std::size_t width = wav.bytes_per_sample;
    // A default-made WavContents has width 0, which must not be divided by.
    const std::size_t present = width == 0 ? 0 : wav.data.size() / width;
    // With 100 samples announced and 151 bytes of 16-bit data present, 75 are read and the odd
    // byte is dropped.
    const std::size_t count = std::min<std::size_t>(wav.declared_samples, present);
    out.reserve(count);
    const std::uint8_t* p = wav.data.data();

    if (wav.spec.format == WavSampleFormat::Float) {
        // An extensible header can name the float subtype with another width, since only the plain
        // float tag is held to 32 bits.
        if (width != 4 || wav.spec.bits_per_sample != 32) return out;
        for (std::size_t i = 0; i < count; ++i) {
            float v;
            // Copied because the data may start at an address not aligned for a float.
            std::memcpy(&v, p + i * 4, 4);  // little-endian host
            out.push_back(v);
        }
        return out;
    }

    const unsigned bits = wav.spec.bits_per_sample;
    // The valid bits of an extensible header replaced the checked value, so they can exceed the
    // container here. Both shift counts below depend on this range.
    if (width < 1 || width > 4 || bits < 1 || bits > width * 8) return out;
    const unsigned container_bits = static_cast<unsigned>(width * 8);
    // For 16 bits this is 1/32768, so -32768 becomes -1.0 and 32767 stays just below 1.0.
    const float scale = 1.0f / static_cast<float>(1ull << (bits - 1));
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* s = p + i * width;
        std::int32_t v;
        if (width == 1) {
            // The byte 0 becomes -128, 128 becomes 0 and 255 becomes 127.
            v = static_cast<std::int32_t>(s[0]) - 128;  // 8-bit PCM is unsigned
        } else {
            std::uint32_t u = 0;
            for (std::size_t b = 0; b < width; ++b)
                u |= static_cast<std::uint32_t>(s[b]) << (8 * b);
            // Sign-extend from the container width.
            u <<= (32 - container_bits);
            // The 24-bit bytes 00 00 80 give 0x800000. Moved up by 8 the top bit is the sign, and
            // the arithmetic shift back yields -8388608.
            v = static_cast<std::int32_t>(u) >> (32 - container_bits);
        }
        // Fewer valid bits than the container holds: the sample sits in the high bits.
        if (bits < container_bits) v >>= (container_bits - bits);
        // With 20 valid bits in a 24-bit container, -8388608 was shifted down by 4 to -524288, and
        // the scale of 1/2^19 makes that -1.0.
        out.push_back(static_cast<float>(v) * scale);
    }
    return out;
}

}  // namespace zonvo
