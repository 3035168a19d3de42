#pragma once
// Adapts a finished dictation to where it lands: lower first letter mid-sentence, whether a blank
// is needed in front, and dropping a final period.
#include <optional>
#include <string>
#include <string_view>

namespace zonvo {

struct SmartFormatOptions {
    bool adjust_case = false;
    bool leading_space = false;
    bool strip_period = false;
};

struct SurroundingText {
    std::optional<char32_t> preceding_char;
    std::optional<char32_t> following_char;
    bool keep_case = false;
    bool keep_period = false;
};

struct SmartFormatResult {
    std::string text;
    bool needs_leading_space = false;
    bool case_changed = false;
    bool period_removed = false;
};

SmartFormatResult apply_smart_formatting(std::string_view text, const SmartFormatOptions& options,
                                         const SurroundingText& surrounding);
std::string lowercase_first_char(std::string_view text);

}  // namespace zonvo
