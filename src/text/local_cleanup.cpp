/*
 * Cleans a transcript by fixed rules in sequence: filler and self-correction patterns are cut out,
 * repeated words collapsed, blanks squeezed and trimmed, and only then are the first letter and
 * the closing punctuation set. The order matters because a cut can expose a new first or last
 * word. Text that ends up empty is returned before the steps that need a character.
 */
#include "text/local_cleanup.h"

#include <vector>

#include "core/unicode.h"
#include "text/cleanup_patterns.h"
#include "text/unicode_chars.h"

namespace zonvo {

namespace {

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    std::size_t word_start = std::string_view::npos;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t c = next_char(text, pos);
        if (is_white_space(c)) {
            if (word_start != std::string_view::npos) {
                words.push_back(text.substr(word_start, start - word_start));
                word_start = std::string_view::npos;
            }
        } else if (word_start == std::string_view::npos) {
            word_start = start;
        }
    }
    if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
    return words;
}

// Compares each word with the one just before it, ignoring case, and keeps the first spelling:
// "The the cat" becomes "The cat". Punctuation counts, so "no, no" stays. Joining with one space
// also turns line breaks into spaces.
std::string drop_repeated_words(std::string_view text) {
    auto words = split_words(text);
    std::string out;
    out.reserve(text.size());
    std::string previous_lower;
    bool first = true;
    for (auto word : words) {
        std::string lower = lower_for_compare(word);
        if (first || lower != previous_lower) {
            if (!first) out += ' ';
            out.append(word);
        }
        previous_lower = std::move(lower);
        first = false;
    }
    return out;
}

}  // namespace

bool closes_sentence(char32_t c) {
    switch (c) {
        case U'.': case U'!': case U'?': case U'\u2026': case U'\u203D': case U'\u2048': case U'\u2049':
        case U'\u3002': case U'\uFF01': case U'\uFF0E': case U'\uFF1F':
            return true;
        default:
            return false;
    }
}

std::string local_cleanup(std::string_view input) {
    if (input.empty()) return {};
    std::string text(input);
    for (const auto& pattern : filler_patterns()) text = pattern.replace_all(text, "");
    text = self_correction_pattern().replace_all(text, "");
    text = drop_repeated_words(text);
    text = multi_space_pattern().replace_all(text, " ");
    text = std::string(trim_unicode(text));
    if (text.empty()) return text;

    std::size_t after_first = 0;
    char32_t first = next_char(text, after_first);
    if (is_lowercase(first)) text = upper_char(first) + text.substr(after_first);

    // A single word gets no period: "yes" ends as "Yes", but "see you" as "See you.". last_char
    // has a value here because empty text has already returned.
    if (!closes_sentence(*last_char(text)) && split_words(text).size() >= 2) text += '.';
    return text;
}

}  // namespace zonvo
