/*
 * Enumeration values become fixed texts by using the value as an index into a constant table. The
 * tables therefore depend on the enumerators in core/app_context.h being numbered from zero in the
 * same order as the entries. The returned views point at string literals and stay valid for the
 * whole run.
 */
#include "text/app_names.h"

#include <array>

namespace zonvo {

namespace {

constexpr std::array<std::string_view, 6> kCategories = {"Email", "Chat", "Code", "Notes", "AIChat", "General"};
// Same order as kCategories; a new category needs an entry in both, at the same index.
constexpr std::array<std::string_view, 6> kCategoryHistoryNames = {"email", "chat",    "code",
                                                                   "notes", "ai_chat", "general"};
constexpr std::array<std::string_view, 9> kIdeTypes = {"VSCode", "Cursor", "Windsurf", "JetBrains", "Vim",
                                                       "Sublime", "Zed",    "Other",    "None"};
constexpr std::array<std::string_view, 22> kLanguages = {
    "Rust", "TypeScript", "JavaScript", "Python", "Go",       "Java", "CSharp", "Cpp",   "C",     "Ruby",  "Swift",
    "Kotlin", "PHP",      "HTML",       "CSS",    "SQL",      "Markdown", "JSON", "YAML", "Shell", "Other", "Unknown"};

}  // namespace

std::string_view app_category_text(AppCategory category) { return kCategories[static_cast<std::size_t>(category)]; }

std::string_view app_category_history_name(AppCategory category) {
    return kCategoryHistoryNames[static_cast<std::size_t>(category)];
}

// The text goes between the quotes unescaped, which works because the category names are made of
// letters only.
void app_category_name(AppCategory category, std::string& out) {
    out += '"';
    out += app_category_text(category);
    out += '"';
}

std::string_view ide_type_name(IdeType type) { return kIdeTypes[static_cast<std::size_t>(type)]; }

std::string_view language_name(Language language) { return kLanguages[static_cast<std::size_t>(language)]; }

std::string_view language_display_name(Language language) {
    switch (language) {
        case Language::CSharp: return "C#";
        case Language::Cpp: return "C++";
        // Differs from language_name, which keeps "Other" and "Unknown" apart; here both read
        // "Unknown".
        case Language::Other:
        case Language::Unknown: return "Unknown";
        default: return language_name(language);
    }
}

}  // namespace zonvo
