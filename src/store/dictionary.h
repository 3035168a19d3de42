#pragma once
// The personal dictionary: words the user wants written a particular way, each with an optional
// pronunciation hint and a category.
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

struct DictionaryEntry {
    std::optional<std::int64_t> id;
    std::string word;
    std::optional<std::string> pronunciation;
    std::string category;
    std::optional<std::string> created_at;
};

inline constexpr std::array<FieldSpec, 5> kDictionaryEntryFields = {{
    {"id", FieldKind::Integer, true},
    {"word", FieldKind::Text, false},
    {"pronunciation", FieldKind::Text, true},
    {"category", FieldKind::Text, false},
    {"created_at", FieldKind::Text, true},
}};

// From the field values `read_record` returns for kDictionaryEntryFields.
DictionaryEntry dictionary_entry_from_fields(const std::vector<Json>& fields);
void to_json(Json& json, const DictionaryEntry& entry);

// Columns id, word, pronunciation, category, created_at; nothing for a row that cannot be read.
std::optional<DictionaryEntry> read_dictionary_row(const Statement& row);

// Every entry, ordered by category, then word.
DbResult<std::vector<DictionaryEntry>> load_dictionary(App& app);
// The new row's id; `id` and `created_at` of the entry are not used. An entry over the length
// limits, or one more than the table may hold, is refused with the limit's text.
DbResult<std::int64_t> insert_dictionary_entry(App& app, DictionaryEntry entry);

// On a connection the caller holds (an import's transaction): the rows in the table, and an
// insertion without the limits' checks.
DbResult<std::size_t> count_dictionary_entries(Connection& db);
DbResult<std::int64_t> insert_dictionary_row(Connection& db, const DictionaryEntry& entry);

}  // namespace zonvo
