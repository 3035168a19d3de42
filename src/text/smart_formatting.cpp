/*
 * Applies up to three independent adjustments, each behind its own option, in a fixed order: case,
 * leading space, final period. The first two look at the character before the insertion point and
 * do nothing when there is none. The period test looks at the text after any case change.
 */
#include "text/smart_formatting.h"

#include <array>

#include "text/unicode_chars.h"

namespace zonvo {

namespace {

constexpr std::array<std::string_view, 13> kAbbreviations = {
    "Mr.", "Mrs.", "Ms.", "Dr.", "Prof.", "Jr.", "Sr.", "Inc.", "Ltd.", "etc.", "vs.", "e.g.", "i.e.",
};

bool ends_sentence(char32_t c) { return c == U'\n' || c == U'.' || c == U'!' || c == U'?'; }

bool wants_space_after(char32_t c) {
    return is_alphanumeric(c) || c == U'"' || c == U'\'' || c == U')' || c == U']' || c == U'}';
}

// Needs text that ends in ".". The period stays after a listed abbreviation, matched with its
// exact case, or after a capital: "the U.S." keeps it, "all done." does not.
bool keeps_final_period(std::string_view text) {
    for (auto abbreviation : kAbbreviations) {
        if (text.ends_with(abbreviation)) return true;
    }
    std::size_t pos = text.size() - 1;  // at the final "."
    if (pos == 0) return false;
    return is_uppercase(previous_char(text, pos));
}

}  // namespace

std::string lowercase_first_char(std::string_view text) {
    if (text.empty()) return {};
    std::size_t after = 0;
    char32_t first = next_char(text, after);
    // The rest starts at the byte after the first character, since the lowered one may differ in
    // length.
    return lower_char(first) + std::string(text.substr(after));
}

SmartFormatResult apply_smart_formatting(std::string_view text, const SmartFormatOptions& options,
                                         const SurroundingText& surrounding) {
    SmartFormatResult result;
    if (text.empty()) return result;
    result.text = std::string(text);
    const auto& preceding = surrounding.preceding_char;

    if (options.adjust_case && preceding) {
        char32_t p = *preceding;
        if (is_alphabetic(p) && is_lowercase(p)) {
            result.text = lowercase_first_char(result.text);
            result.case_changed = true;
        }
        if (!ends_sentence(p) && !surrounding.keep_case) {
            result.text = lowercase_first_char(result.text);
            result.case_changed = true;
        }
    }

    // Only reports the need; the text itself gets no blank.
    if (options.leading_space && preceding) result.needs_leading_space = wants_space_after(*preceding);

    if (options.strip_period && !surrounding.keep_period) {
        const std::string& t = result.text;
        // An ellipsis typed as three periods stays whole, so "Wait..." is not cut to "Wait..".
        if (t.ends_with('.') && !t.ends_with("...") && !keeps_final_period(t)) {
            result.text.pop_back();
            result.period_removed = true;
        }
    }
    return result;
}

}  // namespace zonvo
