#pragma once
// The dictation history: one row per dictation made outside privacy mode.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/dispatcher.h"
#include "core/json.h"
#include "store/sqlite_connection.h"

namespace zonvo {

struct HistoryEntry {
    std::optional<std::int64_t> id;
    std::string raw_text;
    std::string processed_text;
    std::optional<std::string> context;
    std::optional<std::int64_t> duration_ms;
    std::optional<std::string> created_at;
};

inline constexpr std::array<FieldSpec, 6> kHistoryEntryFields = {{
    {"id", FieldKind::Integer, true},
    {"raw_text", FieldKind::Text, false},
    {"processed_text", FieldKind::Text, false},
    {"context", FieldKind::Text, true},
    {"duration_ms", FieldKind::Integer, true},
    {"created_at", FieldKind::Text, true},
}};

inline constexpr std::int64_t kDefaultHistoryLimit = 50;

HistoryEntry history_entry_from_fields(const std::vector<Json>& fields);
void to_json(Json& json, const HistoryEntry& entry);

// Columns id, raw_text, processed_text, context, duration_ms, created_at; a value of another
// storage type is an error naming the column.
DbResult<HistoryEntry> read_history_row(const Statement& row);

// The new row's id. A missing context is stored as the empty text, a missing duration as 0.
DbResult<std::int64_t> insert_history(App& app, HistoryEntry entry);
// Newest first; a negative limit means no limit.
DbResult<std::vector<HistoryEntry>> load_history(App& app, std::int64_t limit);

}  // namespace zonvo
