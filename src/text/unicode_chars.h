#pragma once
// Character-level Unicode helpers for the text rules: walking UTF-8 by code point and the Unicode
// classes the rules name (alphabetic, numeric, lower and upper case, white space).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zonvo {

// The code point starting at `pos`, and moves `pos` past it. A malformed sequence counts as one
// byte decoded to U+FFFD.
char32_t next_char(std::string_view text, std::size_t& pos);
// The code point ending just before `pos`, and moves `pos` to its start.
char32_t previous_char(std::string_view text, std::size_t& pos);
std::optional<char32_t> first_char(std::string_view text);
std::optional<char32_t> last_char(std::string_view text);
void append_char(std::string& out, char32_t c);

bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);
bool is_alphanumeric(char32_t c);
bool is_lowercase(char32_t c);
bool is_uppercase(char32_t c);
bool is_white_space(char32_t c);

// Full case mappings of one character (may give more than one character: "ß" upper-cases to "SS").
std::string lower_char(char32_t c);
std::string upper_char(char32_t c);

// Lower-cases with ASCII handled byte by byte; other characters get their full mapping. Meant for
// comparisons, where context-dependent mappings (a final sigma) do not matter.
std::string lower_for_compare(std::string_view text);

// A lower-cased copy that remembers where each of its characters came from, so a position found
// in the copy can be turned back into a position of the original text.
struct LoweredText {
    std::string lower;
    // For every byte offset of `lower`, and its end: the matching offset of the original text, or
    // npos when the offset falls inside the expansion of one original character.
    std::vector<std::size_t> offsets;
};
LoweredText lower_with_offsets(std::string_view text);

// Whether `text` begins with the ASCII `prefix`, ignoring ASCII letter case.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix);
// The first position at or after `from` where the ASCII `needle` occurs, ignoring ASCII letter case.
std::size_t find_ascii_nocase(std::string_view text, std::string_view needle, std::size_t from = 0);

}  // namespace zonvo
