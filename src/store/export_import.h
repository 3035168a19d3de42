#pragma once
// The backup document: the personal dictionary, the snippets and five settings in one JSON text.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.h"
#include "core/json.h"
#include "core/result.h"
#include "store/dictionary.h"
#include "store/entry_limits.h"
#include "store/snippets.h"

namespace zonvo {

struct ExportSettings {
    std::string hotkey;
    bool llm_processing = true;
    bool command_mode = true;
    std::string recording_mode;
    bool smart_formatting = true;
};

struct ExportData {
    std::string version;
    std::string exported_at;
    ExportSettings settings;
    std::vector<DictionaryEntry> dictionary;
    std::vector<Snippet> snippets;
};

struct ImportResult {
    std::uint64_t dictionary_imported = 0;
    std::uint64_t dictionary_skipped = 0;
    std::uint64_t snippets_imported = 0;
    std::uint64_t snippets_skipped = 0;
    bool settings_imported = false;
};

inline constexpr std::string_view kExportVersion = "1.0";
inline constexpr std::size_t kMaxImportBytes = 1048576;
inline constexpr std::size_t kMaxImportDictionaryEntries = kMaxDictionaryEntries;
inline constexpr std::size_t kMaxImportSnippets = kMaxSnippets;

inline constexpr std::array<FieldSpec, 5> kExportSettingsFields = {{
    {"hotkey", FieldKind::Text, false},
    {"llm_processing", FieldKind::Bool, false},
    {"command_mode", FieldKind::Bool, false},
    {"recording_mode", FieldKind::Text, false},
    {"smart_formatting", FieldKind::Bool, false},
}};

void to_json(Json& json, const ExportSettings& settings);
void to_json(Json& json, const ExportData& data);
void to_json(Json& json, const ImportResult& result);

// UTC in RFC 3339 with "+00:00"; a fraction only when not zero, in 3, 6 or 9 digits.
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

// Two-space indented JSON, members in declaration order.
Result<std::string> write_export_json(const ExportData& data);

// Reads a document under the import rules (exactly one JSON value, no member twice, records as
// objects or arrays); errors describe the first fault with its line and column.
Result<ExportData> read_export_document(std::string_view text);

// Every check of an import before anything is written: sizes, counts, settings and field lengths.
Status check_import(std::string_view text, const ExportData& data);

}  // namespace zonvo
