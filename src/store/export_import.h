#pragma once
// The backup document: the personal dictionary, the snippets and five settings in one JSON text.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.h"
#include "core/hotkey.h"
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

namespace export_size {

// Every bound below is what the store lets a user keep, so that its largest export still reads
// back. A character takes at most 6 bytes in the document: a control character is written as
// \u00XX, and every other character is 4 UTF-8 bytes or fewer.
inline constexpr std::size_t kEscapedCharBytes = 6;
inline constexpr std::size_t kIdBytes = 20;             // -9223372036854775808
inline constexpr std::size_t kCreatedAtBytes = 19;      // SQLite's CURRENT_TIMESTAMP
inline constexpr std::size_t kExportedAtBytes = 35;     // with nine digits of fraction
inline constexpr std::size_t kRecordingModeBytes = 14;  // "VoiceActivated"
inline constexpr std::size_t kBoolBytes = 5;            // false

constexpr std::size_t text(std::size_t chars) {
    return 2 + chars * kEscapedCharBytes;
}
// `"name": value` on a line of its own at `indent`, with a comma unless it is the last member.
constexpr std::size_t line(std::size_t indent, std::string_view name, std::size_t value,
                           bool last = false) {
    return indent + name.size() + 4 + value + (last ? 1 : 2);
}
// `"name": [` or `"name": {` opening a line, and the bracket that closes it.
constexpr std::size_t opening(std::size_t indent, std::string_view name) {
    return indent + name.size() + 6;
}
constexpr std::size_t closing(std::size_t indent, bool last = false) {
    return indent + 1 + (last ? 1 : 2);
}
// A record in a list, followed by a comma.
constexpr std::size_t element(std::size_t members) {
    return 6 + members + closing(4);
}

inline constexpr std::size_t kDictionaryEntry =
    element(line(6, "id", kIdBytes) + line(6, "word", text(kMaxWordChars)) +
            line(6, "pronunciation", text(kMaxPronunciationChars)) +
            line(6, "category", text(kMaxCategoryChars)) +
            line(6, "created_at", 2 + kCreatedAtBytes, true));
inline constexpr std::size_t kSnippet = element(
    line(6, "id", kIdBytes) + line(6, "trigger", text(kMaxTriggerChars)) +
    line(6, "output", text(kMaxOutputChars)) + line(6, "description", text(kMaxDescriptionChars)) +
    line(6, "created_at", 2 + kCreatedAtBytes, true));
inline constexpr std::size_t kSettings =
    opening(2, "settings") + line(4, "hotkey", 2 + kMaxHotkeyBytes * kEscapedCharBytes) +
    line(4, "llm_processing", kBoolBytes) + line(4, "command_mode", kBoolBytes) +
    line(4, "recording_mode", 2 + kRecordingModeBytes) +
    line(4, "smart_formatting", kBoolBytes, true) + closing(2);
// The last element of each list has no comma.
inline constexpr std::size_t kDocument =
    2 + line(2, "version", 2 + kExportVersion.size()) +
    line(2, "exported_at", 2 + kExportedAtBytes) + kSettings + opening(2, "dictionary") +
    kMaxDictionaryEntries * kDictionaryEntry - 1 + closing(2) + opening(2, "snippets") +
    kMaxSnippets * kSnippet - 1 + closing(2, true) + 1;

}  // namespace export_size

// The largest document `export_all_data` can write for what the store accepts.
inline constexpr std::size_t kMaxImportBytes = export_size::kDocument;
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

// A document as read for an import. Entries past the limits, and from the first one with a field
// over its length on, are counted but not kept: the import refuses such a document anyway.
struct ImportDocument {
    ExportData data;
    std::size_t dictionary_count = 0;
    std::size_t snippet_count = 0;
    std::optional<std::string> dictionary_fault;  // the first entry's first field over its length
    std::optional<std::string> snippet_fault;
};

// Reads a document under the import rules (exactly one JSON value, members with other names
// ignored, a member given twice refused, records as objects or arrays) as the text goes, without
// building it as a whole first: it stops at the first token that does not fit the document, so
// a text that is no backup costs what was read up to there. Errors describe the first fault with
// its line and column.
Result<ImportDocument> read_export_document(std::string_view text);

// Every check of an import after reading, before anything is written: size, counts, settings and
// field lengths.
Status check_import(std::string_view text, const ImportDocument& document);

// Everything an import checks, in order: the size from the text's length before it is read, then
// the reading, then the other checks. The data to write, or the first refusal.
Result<ExportData> read_import(std::string_view text);

}  // namespace zonvo
