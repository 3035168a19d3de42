#pragma once
// The general clean-up prompt for the language model: instructions, a block for the kind of
// application the text goes into, the user's own words, and the transcript.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app_context.h"

namespace zonvo {

extern const std::string_view kCleanupInstructions;

// "email", "chat/messaging", "code/development", "notes", "AI chat", "general".
std::string_view cleanup_category_label(AppCategory category);
// The category's extra instructions, starting with a line feed; empty for General.
std::string_view cleanup_category_block(AppCategory category);

std::string build_cleanup_prompt(std::string_view raw_text, AppCategory category,
                                 std::string_view extras);

struct DictionaryWord {
    std::string_view word;
    std::optional<std::string_view> pronunciation;
};
// The personal-dictionary section followed by the snippet-trigger section; a section with
// nothing to list is left out.
std::string format_prompt_extras(std::span<const DictionaryWord> words,
                                 std::span<const std::string_view> triggers);

}  // namespace zonvo
