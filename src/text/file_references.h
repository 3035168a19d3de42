#pragma once
// Spoken file references for the AI chat panels of code editors: "at main dot rs" becomes
// "@main.rs".
#include <optional>
#include <string>
#include <string_view>

namespace zonvo {

std::string format_file_references(std::string_view text);

struct FileReference {
    std::string reference;     // "@" + name + "." + extension
    std::size_t span_length;   // bytes of the spoken form, from the phrase to the end of the extension
};
// `text` starts at a spoken phrase ("at file ", "at " or "@ ", any letter case).
std::optional<FileReference> build_file_reference(std::string_view text, std::string_view phrase);

}  // namespace zonvo
