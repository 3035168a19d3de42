/*
 * Reads and writes UTF-8 one character at a time with ICU and builds the case mapping and
 * searching on top of that. Positions are byte offsets that the readers move along, and malformed
 * input becomes U+FFFD instead of an error. ASCII takes a short path without ICU in the lowering
 * and raising functions. The two search functions at the end fold ASCII only and compare other
 * bytes exactly.
 */
#include "text/unicode_chars.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace zonvo {

// pos must be below text.size(). It ends up behind the character read, and moves on over malformed
// bytes too, so a loop until the end of the text finishes. ICU counts in int32_t, so offsets must
// fit that type.
char32_t next_char(std::string_view text, std::size_t& pos) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    auto i = static_cast<int32_t>(pos);
    UChar32 c;
    U8_NEXT(p, i, static_cast<int32_t>(text.size()), c);
    pos = static_cast<std::size_t>(i);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// The mirror of next_char: pos must be above 0 and ends up at the first byte of the character
// returned.
char32_t previous_char(std::string_view text, std::size_t& pos) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    auto i = static_cast<int32_t>(pos);
    UChar32 c;
    U8_PREV(p, 0, i, c);
    pos = static_cast<std::size_t>(i);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::optional<char32_t> first_char(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t pos = 0;
    return next_char(text, pos);
}

std::optional<char32_t> last_char(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t pos = text.size();
    return previous_char(text, pos);
}

void append_char(std::string& out, char32_t c) {
    uint8_t buffer[4];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(buffer, n, 4, static_cast<UChar32>(c), error);
    if (error) {
        // U+FFFD in UTF-8, written for a value that is no character, such as a surrogate or one
        // above U+10FFFF.
        out += "\xEF\xBF\xBD";
        return;
    }
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

bool is_alphabetic(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)); }

// Wider than decimal digits: letter numbers such as the Roman numeral Ⅷ and others such as ½ count
// too.
bool is_numeric(char32_t c) {
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
// Asks for the Unicode property, which is wider than the lowercase letter category: ª has it as
// well.
bool is_lowercase(char32_t c) { return u_isULowercase(static_cast<UChar32>(c)); }
bool is_uppercase(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)); }
bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

namespace {

using CaseMapper = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Maps through strings rather than code points because one character can become several: ß in
// upper case is SS. The empty locale keeps the result independent of the user's language. Since
// the character is mapped without its neighbours, Σ becomes σ even where a word ends.
std::string map_char(char32_t c, CaseMapper mapper) {
    // Two units, as a character above U+FFFF takes a surrogate pair.
    UChar source[2];
    int32_t length = 0;
    U16_APPEND_UNSAFE(source, length, static_cast<UChar32>(c));
    UChar mapped[8];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = mapper(mapped, 8, source, length, "", &status);
    std::string out;
    if (U_FAILURE(status)) {
        append_char(out, c);
        return out;
    }
    for (int32_t i = 0; i < n;) {
        UChar32 m;
        U16_NEXT(mapped, i, n, m);
        append_char(out, static_cast<char32_t>(m));
    }
    return out;
}

}  // namespace

std::string lower_char(char32_t c) {
    if (c < 0x80) return std::string(1, static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    return map_char(c, &u_strToLower);
}

std::string upper_char(char32_t c) {
    if (c < 0x80) return std::string(1, static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
    return map_char(c, &u_strToUpper);
}

// For comparing only: the result can differ in length from the text, so its offsets don't carry
// over. lower_with_offsets is for callers that need the way back.
std::string lower_for_compare(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
            ++pos;
            continue;
        }
        out += lower_char(next_char(text, pos));
    }
    return out;
}

// Keeps offsets one longer than lower. For "AİB", where İ takes bytes 1 and 2, lower is 5 bytes:
// a, i, a two-byte combining dot and b. The offsets are 0, 1, npos, npos, 3 and then 4 for the
// end.
LoweredText lower_with_offsets(std::string_view text) {
    LoweredText result;
    result.lower.reserve(text.size());
    result.offsets.reserve(text.size() + 1);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            result.lower += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
            result.offsets.push_back(start);
            ++pos;
            continue;
        }
        std::string mapped = lower_char(next_char(text, pos));
        // Only the first byte of a character's expansion has a place in the original.
        for (std::size_t i = 0; i < mapped.size(); ++i) {
            result.offsets.push_back(i == 0 ? start : std::string::npos);
        }
        result.lower += mapped;
    }
    // Lets a match that runs to the end of lower find its end in the original.
    result.offsets.push_back(text.size());
    return result;
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        auto a = static_cast<unsigned char>(text[i]);
        auto b = static_cast<unsigned char>(prefix[i]);
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
        if (a != b) return false;
    }
    return true;
}

// Returns a byte offset, or npos when nothing matches or from is past the end. An empty needle
// matches at from itself if that lies within the text.
std::size_t find_ascii_nocase(std::string_view text, std::string_view needle, std::size_t from) {
    if (needle.size() > text.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (starts_with_ascii_nocase(text.substr(i), needle)) return i;
    }
    return std::string_view::npos;
}

}  // namespace zonvo
