#pragma once
// The user messages sent to the language model for AI voice commands and for code-aware clean-up.
#include <optional>
#include <string>
#include <string_view>

#include "core/ai_action.h"
#include "core/app_context.h"

namespace zonvo {

std::string build_ai_command_prompt(AiActionType type, std::string_view text,
                                    const std::optional<std::string>& target_language);
std::string build_code_cleanup_prompt(std::string_view text, Language language,
                                      std::string_view extra_instructions, bool is_chat_panel);

// The spoken-word to symbol table of the code-aware prompt.
extern const std::string_view kSpokenSymbolTable;

}  // namespace zonvo
