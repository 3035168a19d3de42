/*
 * Reads, adds, changes and deletes dictionary rows. The commands take their arguments from an
 * invocation, work on a connection opened for the call and answer in JSON. Adding is the longest
 * path: the entry's limits are checked before the database is opened, then the row count, and only
 * then is the row inserted. Queries that return whole entries share one column list and one row
 * reader, which must agree on the column order.
 */
#include "store/dictionary.h"

#include "store/commands.h"
#include "store/database.h"
#include "store/entry_limits.h"
#include "store/json_fields.h"
#include "store/row_list.h"

namespace zonvo {

namespace {

// read_dictionary_row takes these by position, 0 for id to 4 for created_at; a column moved or
// added here must be changed there too.
constexpr std::string_view kSelectColumns =
    "SELECT id, word, pronunciation, category, created_at FROM dictionary";

// The parameter is the value for ?1; nullopt goes with a statement that has no placeholder.
DbResult<std::vector<DictionaryEntry>> query_entries(App& app, std::string_view sql,
                                                     std::optional<std::string_view> parameter) {
    return query_rows<DictionaryEntry>(app, sql, parameter, read_dictionary_row);
}

Result<DictionaryEntry> entry_argument(Invocation& inv) {
    auto fields = arg_record(inv, "entry", "DictionaryEntry", kDictionaryEntryFields);
    if (!fields) return fail(fields.error());
    return dictionary_entry_from_fields(*fields);
}

}  // namespace

// Fields are taken by position, and 1 and 3 must already hold strings, so arg_record has to
// succeed first, as entry_argument makes sure.
DictionaryEntry dictionary_entry_from_fields(const std::vector<Json>& fields) {
    return DictionaryEntry{optional_int(fields[0]), fields[1].get<std::string>(),
                           optional_text(fields[2]), fields[3].get<std::string>(),
                           optional_text(fields[4])};
}

void to_json(Json& json, const DictionaryEntry& entry) {
    json = Json::object();
    json["id"] = optional_json(entry.id);
    json["word"] = entry.word;
    json["pronunciation"] = optional_json(entry.pronunciation);
    json["category"] = entry.category;
    json["created_at"] = optional_json(entry.created_at);
}

std::optional<DictionaryEntry> read_dictionary_row(const Statement& row) {
    auto id = row.get_int64(0);
    auto word = row.get_text(1);
    auto pronunciation = row.get_opt_text(2);
    auto category = row.get_text(3);
    auto created_at = row.get_opt_text(4);
    // One column that cannot be read gives up the whole row, so no half-filled entry gets out. The
    // test must stay ahead of the moves, which dereference each value.
    if (!id || !word || !pronunciation || !category || !created_at) return std::nullopt;
    return DictionaryEntry{*id, std::move(*word), std::move(*pronunciation), std::move(*category),
                           std::move(*created_at)};
}

DbResult<std::vector<DictionaryEntry>> load_dictionary(App& app) {
    return query_entries(app, std::string(kSelectColumns) + " ORDER BY category, word",
                         std::nullopt);
}

DbResult<std::size_t> count_dictionary_entries(Connection& db) {
    auto count = db.query_int64("SELECT count(*) FROM dictionary");
    if (!count) return db_fail(count.error());
    return static_cast<std::size_t>(*count);
}

// The entry's own id and created_at are ignored. The new id comes from last_insert_rowid, which is
// kept per connection and so must be asked of the same db.
DbResult<std::int64_t> insert_dictionary_row(Connection& db, const DictionaryEntry& entry) {
    auto stmt =
        db.prepare("INSERT INTO dictionary (word, pronunciation, category) VALUES (?1, ?2, ?3)");
    if (!stmt) return db_fail(stmt.error());
    // An absent pronunciation is stored as empty text, not NULL. The list runs all three binds
    // before the loop looks at the first result.
    for (auto bound :
         {stmt->bind_text(1, entry.word), stmt->bind_text(2, entry.pronunciation.value_or("")),
          stmt->bind_text(3, entry.category)}) {
        if (!bound) return db_fail(bound.error());
    }
    if (auto done = stmt->run(); !done) return db_fail(done.error());
    return db.last_insert_rowid();
}

DbResult<std::int64_t> insert_dictionary_entry(App& app, DictionaryEntry entry) {
    if (auto fits = check_dictionary_entry(entry); !fits) return db_fail(DbError{0, fits.error()});
    auto db = open_app_database(app);
    if (!db) return db_fail(db.error());
    auto count = count_dictionary_entries(*db);
    if (!count) return db_fail(count.error());
    // Tested with the coming row included: with 10 rows stored the check gets 11, so a full
    // dictionary is refused before the insert.
    if (auto room = check_dictionary_count(*count + 1); !room) {
        return db_fail(DbError{0, room.error()});
    }
    return insert_dictionary_row(*db, entry);
}

// ---- commands ----

Result<Json> add_dictionary_entry_command(Invocation& inv) {
    auto entry = entry_argument(inv);
    if (!entry) return fail(entry.error());
    return reply_json(insert_dictionary_entry(inv.app, std::move(*entry)));
}

Result<Json> update_dictionary_entry_command(Invocation& inv) {
    auto entry = entry_argument(inv);
    if (!entry) return fail(entry.error());
    // The entry limits apply as for adding, but the row count is not checked, since an update
    // makes no new row.
    if (auto fits = check_dictionary_entry(*entry); !fits) return fail(fits.error());
    auto db = open_app_database(inv.app);
    if (!db) return fail(db.error().text);
    // The id is optional in the record because adding works without one; here it picks the row, so
    // the call ends before a statement is prepared.
    if (!entry->id) return fail(invalid_parameter_error("Missing entry ID").text);
    auto stmt = db->prepare(
        "UPDATE dictionary SET word = ?1, pronunciation = ?2, category = ?3 WHERE id = ?4");
    if (!stmt) return fail(stmt.error().text);
    for (auto bound :
         {stmt->bind_text(1, entry->word), stmt->bind_text(2, entry->pronunciation.value_or("")),
          stmt->bind_text(3, entry->category), stmt->bind_text(4, std::to_string(*entry->id))}) {
        if (!bound) return fail(bound.error().text);
    }
    return reply_json(stmt->run());
}

Result<Json> delete_dictionary_entry_command(Invocation& inv) {
    auto id = arg_int(inv, "id");
    if (!id) return fail(id.error());
    auto db = open_app_database(inv.app);
    if (!db) return fail(db.error().text);
    auto stmt = db->prepare("DELETE FROM dictionary WHERE id = ?1");
    if (!stmt) return fail(stmt.error().text);
    if (auto bound = stmt->bind_int64(1, *id); !bound) return fail(bound.error().text);
    return reply_json(stmt->run());
}

Result<Json> get_dictionary_entries_command(Invocation& inv) {
    return reply_json(load_dictionary(inv.app));
}

Result<Json> get_dictionary_by_category_command(Invocation& inv) {
    auto category = arg_text(inv, "category");
    if (!category) return fail(category.error());
    return reply_json(query_entries(
        inv.app, std::string(kSelectColumns) + " WHERE category = ?1 ORDER BY word", *category));
}

Result<Json> get_dictionary_categories_command(Invocation& inv) {
    auto db = open_app_database(inv.app);
    if (!db) return fail(db.error().text);
    auto stmt = db->prepare("SELECT DISTINCT category FROM dictionary ORDER BY category");
    if (!stmt) return fail(stmt.error().text);
    // These rows have a single text column, so they need a reader of their own instead of
    // read_dictionary_row.
    return reply_json(
        read_rows<std::string>(*stmt, [](const Statement& row) -> std::optional<std::string> {
            auto category = row.get_text(0);
            if (!category) return std::nullopt;
            return std::move(*category);
        }));
}

Result<Json> search_dictionary_command(Invocation& inv) {
    auto query = arg_text(inv, "query");
    if (!query) return fail(query.error());
    // The query is a bound LIKE pattern: % and _ act as wildcards, nothing reaches the SQL text.
    const std::string pattern = "%" + *query + "%";
    return reply_json(query_entries(
        inv.app,
        std::string(kSelectColumns) +
            "\n         WHERE word LIKE ?1 OR pronunciation LIKE ?1 OR category LIKE ?1"
            "\n         ORDER BY word",
        pattern));
}

}  // namespace zonvo
