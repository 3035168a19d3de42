/*
 * Matching here is plain string comparison with no state and no system calls. Process names are
 * tested against a caller's keyword list, and file extensions are looked up in a constant table.
 * The two functions are independent of each other. The process name is compared as given, while
 * the extension is lower-cased here first.
 */
#include "text/app_matching.h"

#include <array>
#include <string>

#include "text/unicode_chars.h"

namespace zonvo {

namespace {

struct ExtensionRow {
    std::string_view extension;
    Language language;
};

// The size must equal the number of rows. A larger one would add rows with an empty extension, and
// "" would then match one of them instead of ending as Other.
constexpr std::array<ExtensionRow, 39> kExtensions = {{
    {"rs", Language::Rust},        {"ts", Language::TypeScript},  {"tsx", Language::TypeScript},
    {"js", Language::JavaScript},  {"jsx", Language::JavaScript}, {"mjs", Language::JavaScript},
    {"cjs", Language::JavaScript}, {"py", Language::Python},      {"pyw", Language::Python},
    {"go", Language::Go},          {"java", Language::Java},      {"cs", Language::CSharp},
    {"cpp", Language::Cpp},        {"cc", Language::Cpp},         {"cxx", Language::Cpp},
    {"hpp", Language::Cpp},        {"h", Language::Cpp},          {"c", Language::C},
    {"rb", Language::Ruby},        {"swift", Language::Swift},    {"kt", Language::Kotlin},
    {"kts", Language::Kotlin},     {"php", Language::PHP},        {"html", Language::HTML},
    {"htm", Language::HTML},       {"css", Language::CSS},        {"scss", Language::CSS},
    {"sass", Language::CSS},       {"less", Language::CSS},       {"sql", Language::SQL},
    {"md", Language::Markdown},    {"markdown", Language::Markdown}, {"json", Language::JSON},
    {"yaml", Language::YAML},      {"yml", Language::YAML},       {"sh", Language::Shell},
    {"bash", Language::Shell},     {"zsh", Language::Shell},      {"fish", Language::Shell},
}};

}  // namespace

bool process_name_matches(std::string_view process_name, std::span<const std::string_view> keywords) {
    // Without this an empty keyword would match an empty name.
    if (process_name.empty()) return false;
    for (auto keyword : keywords) {
        if (process_name == keyword) return true;
        // The 4 is the length of ".exe": "code.exe" has 8 characters, 4 + 4. The size test rejects
        // "code-x.exe", which begins and ends the same way.
        if (process_name.size() == keyword.size() + 4 && process_name.starts_with(keyword) &&
            process_name.ends_with(".exe")) {
            return true;
        }
    }
    for (auto keyword : keywords) {
        // A keyword anywhere in the name is enough, so "vim" also accepts "gvim"; very short
        // keywords match widely.
        if (process_name.find(keyword) != std::string_view::npos) return true;
    }
    return false;
}

Language language_from_extension(std::string_view extension) {
    const std::string lower = lower_for_compare(extension);
    for (const auto& row : kExtensions) {
        if (lower == row.extension) return row.language;
    }
    return Language::Other;
}

}  // namespace zonvo
