/*
 * Stores dictations as rows, reads them back and answers the history commands. Each operation
 * opens the database for itself and passes the first error on, as a DbResult in the functions and
 * as a failure or through reply_json in the commands. Rows and records are taken apart by
 * position, so the SELECT, the field table and the two functions that build an entry must keep the
 * same column order.
 */
#include "store/history.h"

#include "store/commands.h"
#include "store/database.h"
#include "store/json_fields.h"

namespace zonvo {

// Positions follow kHistoryEntryFields. The two required texts are taken without a test, and get
// would throw on another type, so `fields` must already have been checked against that table.
HistoryEntry history_entry_from_fields(const std::vector<Json>& fields) {
    return HistoryEntry{optional_int(fields[0]),      fields[1].get<std::string>(),
                        fields[2].get<std::string>(), optional_text(fields[3]),
                        optional_int(fields[4]),      optional_text(fields[5])};
}

void to_json(Json& json, const HistoryEntry& entry) {
    json = Json::object();
    json["id"] = optional_json(entry.id);
    json["raw_text"] = entry.raw_text;
    json["processed_text"] = entry.processed_text;
    json["context"] = optional_json(entry.context);
    json["duration_ms"] = optional_json(entry.duration_ms);
    json["created_at"] = optional_json(entry.created_at);
}

// Columns are read from left to right and the first unreadable one ends the row with its error; no
// partly filled entry is returned.
DbResult<HistoryEntry> read_history_row(const Statement& row) {
    auto id = row.get_int64(0);
    if (!id) return db_fail(id.error());
    auto raw_text = row.get_text(1);
    if (!raw_text) return db_fail(raw_text.error());
    auto processed_text = row.get_text(2);
    if (!processed_text) return db_fail(processed_text.error());
    auto context = row.get_opt_text(3);
    if (!context) return db_fail(context.error());
    auto duration_ms = row.get_opt_int64(4);
    if (!duration_ms) return db_fail(duration_ms.error());
    auto created_at = row.get_opt_text(5);
    if (!created_at) return db_fail(created_at.error());
    return HistoryEntry{
        *id,          std::move(*raw_text),  std::move(*processed_text), std::move(*context),
        *duration_ms, std::move(*created_at)};
}

// The entry's `id` and `created_at` are ignored: the statement names four columns and leaves those
// two to the table.
DbResult<std::int64_t> insert_history(App& app, HistoryEntry entry) {
    auto db = open_app_database(app);
    if (!db) return db_fail(db.error());
    auto stmt = db->prepare(
        "INSERT INTO history (raw_text, processed_text, context, duration_ms) VALUES (?1, ?2, ?3, "
        "?4)");
    if (!stmt) return db_fail(stmt.error());
    // All four values are bound while the list is built, and the loop then looks for the first
    // failure before anything runs. The duration goes in as decimal text, 1500 as "1500";
    // read_history_row wants an integer back, so this relies on the column's affinity to convert
    // it.
    for (auto bound : {stmt->bind_text(1, entry.raw_text), stmt->bind_text(2, entry.processed_text),
                       stmt->bind_text(3, entry.context.value_or("")),
                       stmt->bind_text(4, std::to_string(entry.duration_ms.value_or(0)))}) {
        if (!bound) return db_fail(bound.error());
    }
    if (auto done = stmt->run(); !done) return db_fail(done.error());
    // SQLite keeps this id per connection, so it must be asked of the one that ran the insertion.
    return db->last_insert_rowid();
}

DbResult<std::vector<HistoryEntry>> load_history(App& app, std::int64_t limit) {
    auto db = open_app_database(app);
    if (!db) return db_fail(db.error());
    auto stmt = db->prepare(
        "SELECT id, raw_text, processed_text, context, duration_ms, created_at\n"
        "         FROM history ORDER BY created_at DESC LIMIT ?1");
    if (!stmt) return db_fail(stmt.error());
    if (auto bound = stmt->bind_int64(1, limit); !bound) return db_fail(bound.error());
    std::vector<HistoryEntry> out;
    // A step gives an error, a row, or false at the end; an empty table returns an empty list. One
    // unreadable row fails the whole load instead of being left out.
    while (true) {
        auto row = stmt->step();
        if (!row) return db_fail(row.error());
        if (!*row) return out;
        auto entry = read_history_row(*stmt);
        if (!entry) return db_fail(entry.error());
        out.push_back(std::move(*entry));
    }
}

// ---- commands ----

Result<Json> add_history_entry_command(Invocation& inv) {
    auto fields = arg_record(inv, "entry", "HistoryEntry", kHistoryEntryFields);
    if (!fields) return fail(fields.error());
    return reply_json(insert_history(inv.app, history_entry_from_fields(*fields)));
}

Result<Json> get_history_entries_command(Invocation& inv) {
    auto limit = arg_opt_int(inv, "limit");
    if (!limit) return fail(limit.error());
    // Without a limit in the request, 50 entries are returned.
    return reply_json(load_history(inv.app, limit->value_or(kDefaultHistoryLimit)));
}

Result<Json> delete_history_entry_command(Invocation& inv) {
    auto id = arg_int(inv, "id");
    if (!id) return fail(id.error());
    auto db = open_app_database(inv.app);
    if (!db) return fail(db.error().text);
    // An id that matches no row is no error in SQL: nothing is deleted and the statement still
    // succeeds.
    auto stmt = db->prepare("DELETE FROM history WHERE id = ?1");
    if (!stmt) return fail(stmt.error().text);
    if (auto bound = stmt->bind_int64(1, *id); !bound) return fail(bound.error().text);
    return reply_json(stmt->run());
}

Result<Json> clear_history_command(Invocation& inv) {
    auto db = open_app_database(inv.app);
    if (!db) return fail(db.error().text);
    // Without a WHERE every row goes, but the table itself stays for the next insertion.
    return reply_json(db->execute("DELETE FROM history"));
}

}  // namespace zonvo
