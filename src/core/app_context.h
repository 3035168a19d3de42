#pragma once
// The foreground application when a recording starts. The types live here because AppState holds
// one; the rules that fill it belong to the text subsystem.
#include <cstdint>
#include <optional>
#include <string>

namespace zonvo {

enum class AppCategory : std::uint8_t { Email, Chat, Code, Notes, AIChat, General };

enum class IdeType : std::uint8_t { VSCode, Cursor, Windsurf, JetBrains, Vim, Sublime, Zed, Other, None };

enum class Language : std::uint8_t {
    Rust, TypeScript, JavaScript, Python, Go, Java, CSharp, Cpp, C, Ruby, Swift, Kotlin, PHP, HTML,
    CSS, SQL, Markdown, JSON, YAML, Shell, Other, Unknown
};

struct AppContext {
    AppCategory category = AppCategory::General;
    IdeType ide_type = IdeType::None;
    Language language = Language::Unknown;
    std::optional<std::string> file_name;
    std::optional<std::string> file_extension;
    bool is_chat_panel = false;
    std::string window_title;
};

}  // namespace zonvo
