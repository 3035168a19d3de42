#pragma once
// Bridge messages of an import whose document is as large as the import takes, or a byte more:
// a backup's opening and settings, then a dictionary of the caller's making, then the snippets.
// Written straight as the message's text, so no second copy of the document is ever held.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace zonvo::testing {

inline constexpr std::string_view kImportHead =
    R"({"version":"1.0","exported_at":"2026-01-01T00:00:00+00:00","settings":{"hotkey":)"
    R"("CommandOrControl+`","llm_processing":true,"command_mode":true,"recording_mode":)"
    R"("PushToTalk","smart_formatting":true},"dictionary":)";
inline constexpr std::string_view kImportTail = R"(,"snippets":[]})";

// Appends `text` as the inside of a JSON string.
inline void append_escaped(std::string& out, std::string_view text) {
    const std::string quoted = to_json_text(Json(std::string(text)));
    out.append(quoted, 1, quoted.size() - 2);
}

// The invoke message of `import_data` (settings included) for a document of `document_bytes`
// bytes whose dictionary `dictionary` appends, already escaped, in the bytes it is given.
inline std::string import_message(
    std::size_t document_bytes, const std::function<void(std::string&, std::size_t)>& dictionary) {
    std::string out = R"({"id":1,"cmd":"import_data","args":{"includeSettings":true,"jsonData":")";
    out.reserve(out.size() + document_bytes + kImportHead.size() + kImportTail.size() + 8);
    append_escaped(out, kImportHead);
    dictionary(out, document_bytes - kImportHead.size() - kImportTail.size());
    append_escaped(out, kImportTail);
    out += "\"}}";
    return out;
}

// `[u,u,...,u]` in exactly `bytes` bytes, blanks before the closing bracket making up the rest.
inline void append_repeated(std::string& out, std::size_t bytes, std::string_view unit) {
    const std::size_t start = out.size();
    out += '[';
    out += unit;
    while (out.size() - start + unit.size() + 2 <= bytes) {
        out += ',';
        out += unit;
    }
    out.append(bytes - 1 - (out.size() - start), ' ');
    out += ']';
}

// A JSON string of `bytes` bytes (its quotes included), as it stands inside the message.
inline void append_one_string(std::string& out, std::size_t bytes) {
    out += "\\\"";
    out.append(bytes - 2, 'x');
    out += "\\\"";
}

}  // namespace zonvo::testing
