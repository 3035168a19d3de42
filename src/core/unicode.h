#pragma once
// Unicode text helpers over ICU: full (not per-byte) case mapping and the White_Space property.
#include <string>
#include <string_view>

namespace zonvo {

// Full lower-casing, locale independent ("İ" becomes "i̇", "Σ" at a word end "ς").
std::string to_lower_unicode(std::string_view utf8);
std::string to_upper_unicode(std::string_view utf8);
// Removes every Unicode white-space character from both ends.
std::string_view trim_unicode(std::string_view utf8);
// Replaces invalid UTF-8 sequences with U+FFFD.
std::string sanitize_utf8(std::string_view bytes);
// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

}  // namespace zonvo
