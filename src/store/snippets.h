#pragma once
// Snippets: a trigger phrase and the text that replaces it in a dictation.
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

struct Snippet {
    std::optional<std::int64_t> id;
    std::string trigger;
    std::string output;
    std::optional<std::string> description;
    std::optional<std::string> created_at;
};

inline constexpr std::array<FieldSpec, 5> kSnippetFields = {{
    {"id", FieldKind::Integer, true},
    {"trigger", FieldKind::Text, false},
    {"output", FieldKind::Text, false},
    {"description", FieldKind::Text, true},
    {"created_at", FieldKind::Text, true},
}};

Snippet snippet_from_fields(const std::vector<Json>& fields);
void to_json(Json& json, const Snippet& snippet);

// Columns id, trigger, output, description, created_at; nothing for a row that cannot be read.
std::optional<Snippet> read_snippet_row(const Statement& row);

// Every snippet, ordered by trigger.
DbResult<std::vector<Snippet>> load_snippets(App& app);
// The new row's id; `id` and `created_at` of the snippet are not used.
// An over-long snippet, or one more than the table may hold, is refused with the limit's text.
DbResult<std::int64_t> insert_snippet(App& app, Snippet snippet);

// On a connection the caller holds (an import's transaction): the rows in the table, and an
// insertion without the limits' checks.
DbResult<std::size_t> count_snippets(Connection& db);
DbResult<std::int64_t> insert_snippet_row(Connection& db, const Snippet& snippet);

}  // namespace zonvo
