/*
 * Stores snippets in the database and answers the commands that add, change, delete, list and
 * search them. A command reads its arguments, opens the application's database for itself, runs
 * one prepared statement with bound values and turns the result or the error into a reply. Both
 * reading commands share one column list and one row reader, so their order of columns has to stay
 * the same. Adding goes through the limit checks first, while the row insertion itself is separate
 * so that a caller with its own connection can use it.
 */
#include "store/snippets.h"

#include "store/commands.h"
#include "store/database.h"
#include "store/entry_limits.h"
#include "store/json_fields.h"
#include "store/row_list.h"

namespace zonvo {

namespace {

// read_snippet_row reads these columns by position, 0 to 4; a change of order here needs the same
// change there.
constexpr std::string_view kSelectColumns =
    "SELECT id, trigger, output, description, created_at FROM snippets";

// A row that read_snippet_row refuses is left out of the list, while an error in opening,
// preparing or stepping fails the whole query.
DbResult<std::vector<Snippet>> query_snippets(App& app, std::string_view sql,
                                              std::optional<std::string_view> parameter) {
    return query_rows<Snippet>(app, sql, parameter, read_snippet_row);
}

Result<Snippet> snippet_argument(Invocation& inv) {
    auto fields = arg_record(inv, "snippet", "Snippet", kSnippetFields);
    if (!fields) return fail(fields.error());
    return snippet_from_fields(*fields);
}

}  // namespace

// Expects five values in the order of kSnippetFields. The trigger and output are read as strings
// without a check here, so they must already be known to be text.
Snippet snippet_from_fields(const std::vector<Json>& fields) {
    return Snippet{optional_int(fields[0]), fields[1].get<std::string>(),
                   fields[2].get<std::string>(), optional_text(fields[3]),
                   optional_text(fields[4])};
}

// Found by argument-dependent lookup when the JSON library converts a Snippet. Whatever the target
// held before is discarded.
void to_json(Json& json, const Snippet& snippet) {
    json = Json::object();
    json["id"] = optional_json(snippet.id);
    json["trigger"] = snippet.trigger;
    json["output"] = snippet.output;
    json["description"] = optional_json(snippet.description);
    json["created_at"] = optional_json(snippet.created_at);
}

std::optional<Snippet> read_snippet_row(const Statement& row) {
    auto id = row.get_int64(0);
    auto trigger = row.get_text(1);
    auto output = row.get_text(2);
    auto description = row.get_opt_text(3);
    auto created_at = row.get_opt_text(4);
    // These tests ask whether each read succeeded, not whether a value is present: a NULL
    // description passes and stays an empty optional, but a NULL id or trigger drops the row.
    if (!id || !trigger || !output || !description || !created_at) return std::nullopt;
    return Snippet{*id, std::move(*trigger), std::move(*output), std::move(*description),
                   std::move(*created_at)};
}

DbResult<std::vector<Snippet>> load_snippets(App& app) {
    return query_snippets(app, std::string(kSelectColumns) + " ORDER BY trigger", std::nullopt);
}

DbResult<std::size_t> count_snippets(Connection& db) {
    auto count = db.query_int64("SELECT count(*) FROM snippets");
    if (!count) return db_fail(count.error());
    return static_cast<std::size_t>(*count);
}

DbResult<std::int64_t> insert_snippet_row(Connection& db, const Snippet& snippet) {
    auto stmt =
        db.prepare("INSERT INTO snippets (trigger, output, description) VALUES (?1, ?2, ?3)");
    if (!stmt) return db_fail(stmt.error());
    // The three binds all run before the first result is looked at. A snippet without a
    // description is stored with empty text, not NULL, so it reads back as an empty string.
    // bind_text copies, so the temporary from value_or may end here.
    for (auto bound : {stmt->bind_text(1, snippet.trigger), stmt->bind_text(2, snippet.output),
                       stmt->bind_text(3, snippet.description.value_or(""))}) {
        if (!bound) return db_fail(bound.error());
    }
    if (auto done = stmt->run(); !done) return db_fail(done.error());
    return db.last_insert_rowid();
}

// The length check comes before the database is opened, so an over-long snippet costs no
// connection. Refusals carry code 0, which marks them as errors of our own and not SQLite's.
DbResult<std::int64_t> insert_snippet(App& app, Snippet snippet) {
    if (auto fits = check_snippet(snippet); !fits) return db_fail(DbError{0, fits.error()});
    auto db = open_app_database(app);
    if (!db) return db_fail(db.error());
    auto count = count_snippets(*db);
    if (!count) return db_fail(count.error());
    // The count is checked as it would be after the insertion: with 10 rows present, 11 is tested.
    if (auto room = check_snippet_count(*count + 1); !room)
        return db_fail(DbError{0, room.error()});
    return insert_snippet_row(*db, snippet);
}

// ---- commands ----

Result<Json> add_snippet_command(Invocation& inv) {
    auto snippet = snippet_argument(inv);
    if (!snippet) return fail(snippet.error());
    return reply_json(insert_snippet(inv.app, std::move(*snippet)));
}

// The id is looked at after the database is opened, so an opening error is reported ahead of a
// missing id. An id that matches no row changes nothing and still counts as success; created_at is
// left as it was.
Result<Json> update_snippet_command(Invocation& inv) {
    auto snippet = snippet_argument(inv);
    if (!snippet) return fail(snippet.error());
    if (auto fits = check_snippet(*snippet); !fits) return fail(fits.error());
    auto db = open_app_database(inv.app);
    if (!db) return fail(db.error().text);
    if (!snippet->id) return fail(invalid_parameter_error("Missing snippet ID").text);
    auto stmt = db->prepare(
        "UPDATE snippets SET trigger = ?1, output = ?2, description = ?3 WHERE id = ?4");
    if (!stmt) return fail(stmt.error().text);
    // The id is bound as decimal text, so the comparison relies on the id column's numeric
    // affinity to match stored integers.
    for (auto bound : {stmt->bind_text(1, snippet->trigger), stmt->bind_text(2, snippet->output),
                       stmt->bind_text(3, snippet->description.value_or("")),
                       stmt->bind_text(4, std::to_string(*snippet->id))}) {
        if (!bound) return fail(bound.error().text);
    }
    return reply_json(stmt->run());
}

// As with an update, an id without a row is not an error, since run reports only whether the
// statement finished.
Result<Json> delete_snippet_command(Invocation& inv) {
    auto id = arg_int(inv, "id");
    if (!id) return fail(id.error());
    auto db = open_app_database(inv.app);
    if (!db) return fail(db.error().text);
    auto stmt = db->prepare("DELETE FROM snippets WHERE id = ?1");
    if (!stmt) return fail(stmt.error().text);
    if (auto bound = stmt->bind_int64(1, *id); !bound) return fail(bound.error().text);
    return reply_json(stmt->run());
}

Result<Json> get_snippets_command(Invocation& inv) {
    return reply_json(load_snippets(inv.app));
}

Result<Json> search_snippets_command(Invocation& inv) {
    auto query = arg_text(inv, "query");
    if (!query) return fail(query.error());
    // The query is a bound LIKE pattern: % and _ act as wildcards, nothing reaches the SQL text.
    const std::string pattern = "%" + *query + "%";
    // The single ?1 serves all three comparisons. The query "a_c" becomes "%a_c%" and finds "abc";
    // an empty query becomes "%%", which matches any text. A NULL description does not hide a row
    // whose trigger or output matches.
    return reply_json(query_snippets(
        inv.app,
        std::string(kSelectColumns) +
            "\n         WHERE trigger LIKE ?1 OR description LIKE ?1 OR output LIKE ?1"
            "\n         ORDER BY trigger",
        pattern));
}

}  // namespace zonvo
