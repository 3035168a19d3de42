#pragma once
// Custom voice commands: a spoken trigger phrase bound to one of the AI actions. This file holds
// what the commands that manage them and voice-command detection share: the record, reading it
// from a request, checking it before it is stored, and reading it from a table row.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.h"
#include "core/json.h"
#include "core/result.h"
#include "store/sqlite_connection.h"

namespace zonvo {

struct CustomCommand {
    std::optional<std::int64_t> id;
    std::string trigger_phrase;
    std::string action_type;
    std::optional<std::string> target_language;
    std::optional<std::string> description;
    bool enabled = true;
    std::optional<std::string> created_at;
};

inline constexpr std::array<FieldSpec, 7> kCustomCommandFields = {{
    {"id", FieldKind::Integer, true},
    {"trigger_phrase", FieldKind::Text, false},
    {"action_type", FieldKind::Text, false},
    {"target_language", FieldKind::Text, true},
    {"description", FieldKind::Text, true},
    {"enabled", FieldKind::Bool, false},
    {"created_at", FieldKind::Text, true},
}};

// The languages a translation may target, as ISO 639-1 codes.
inline constexpr std::array<std::string_view, 30> kTargetLanguageCodes = {
    "en", "es", "fr", "de", "it", "pt", "zh", "ja", "ko", "ru", "ar", "hi", "nl", "pl", "tr",
    "vi", "th", "id", "cs", "sv", "da", "fi", "no", "el", "he", "hu", "ro", "uk", "bg", "hr"};

inline constexpr std::size_t kMaxTriggerPhraseCharacters = 100;
inline constexpr std::size_t kMaxCommandDescriptionCharacters = 500;

void to_json(Json& json, const CustomCommand& command);

// The request's `command` argument; errors are the dispatcher's argument errors.
Result<CustomCommand> parse_custom_command(const Invocation& inv);

// Nothing, or "Invalid parameter name: <message>" for the first check that fails. Only reads the
// command: trimming and lower-casing serve the checks alone.
DbStatus validate_custom_command(const CustomCommand& command);

// Columns id, trigger_phrase, action_type, target_language, description, enabled, created_at;
// nothing for a row that cannot be read. `enabled` is true exactly for a stored 1.
std::optional<CustomCommand> read_custom_command_row(const Statement& row);

}  // namespace zonvo
