#pragma once
// Texts of the application-context enumerations: JSON names and the names shown in prompts.
#include <string>
#include <string_view>

#include "core/app_context.h"

namespace zonvo {

std::string_view app_category_text(AppCategory category);
// The history context written by the streaming stops: "email", "chat", ..., "ai_chat", "general".
std::string_view app_category_history_name(AppCategory category);
// Appends the category's JSON form (its text in double quotes) to `out`.
void app_category_name(AppCategory category, std::string& out);
std::string_view ide_type_name(IdeType type);
std::string_view language_name(Language language);          // JSON text: "CSharp", "Other"
std::string_view language_display_name(Language language);  // "C#"; Other and Unknown read "Unknown"

}  // namespace zonvo
