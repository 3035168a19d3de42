/*
 * Custom commands are read and changed through fixed SQL with numbered parameters, so user text is
 * bound as a value and never becomes part of a statement. An operation opens the database,
 * prepares its statement, binds, then steps or runs it, and the first failing stage ends it with
 * that stage's error. Insert and update share their validation and the binding of the first five
 * parameters. Toggling is the one operation that needs two statements, a read followed by a write.
 */
#include "text/custom_command_queries.h"

#include <string_view>

#include "store/database.h"
#include "store/row_list.h"

namespace zonvo {

namespace {

// Longest phrase first lets a reader that stops at the first match meet "make it shorter" before
// "make it". The columns are the same, in the same order, as in kSelectAll, because
// read_custom_command_row reads the rows of both.
constexpr std::string_view kSelectEnabled =
    "SELECT id, trigger_phrase, action_type, target_language, description, enabled, created_at\n"
    "         FROM custom_commands\n"
    "         WHERE enabled = 1\n"
    "         ORDER BY LENGTH(trigger_phrase) DESC";
constexpr std::string_view kSelectAll =
    "SELECT id, trigger_phrase, action_type, target_language, description, enabled, created_at\n"
    "         FROM custom_commands\n"
    "         ORDER BY trigger_phrase";
// id and created_at are not named, so the table's own definition fills them in.
constexpr std::string_view kInsert =
    "INSERT INTO custom_commands (trigger_phrase, action_type, target_language, description, enabled)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5)";
// ?1 to ?5 carry the same values as in kInsert, which is what lets bind_command serve both; only
// ?6 is extra. Changing the order in one statement means changing the other and bind_command too.
constexpr std::string_view kUpdate =
    "UPDATE custom_commands\n"
    "         SET trigger_phrase = ?1, action_type = ?2, target_language = ?3, description = ?4, enabled = ?5\n"
    "         WHERE id = ?6";
constexpr std::string_view kDelete = "DELETE FROM custom_commands WHERE id = ?1";
constexpr std::string_view kReadSwitch = "SELECT enabled FROM custom_commands WHERE id = ?1";
constexpr std::string_view kWriteSwitch = "UPDATE custom_commands SET enabled = ?1 WHERE id = ?2";

}  // namespace

// Filled by position, so the order must follow the members of CustomCommandSql. All members have
// the same type, and a swapped pair would still compile.
const CustomCommandSql kCustomCommandSql = {kSelectEnabled, kSelectAll,  kInsert,     kUpdate,
                                            kDelete,        kReadSwitch, kWriteSwitch};

namespace {

// The five values the insert and the update share, all as text: absent optional texts are stored
// as empty texts, the switch as "1" or "0".
DbStatus bind_command(Statement& stmt, const CustomCommand& command) {
    const std::string values[5] = {command.trigger_phrase, command.action_type,
                                   command.target_language.value_or(""), command.description.value_or(""),
                                   command.enabled ? "1" : "0"};
    for (int i = 0; i < 5; ++i) {
        // SQL parameters count from 1 and the array from 0: values[0], the trigger phrase, goes to
        // ?1.
        if (auto bound = stmt.bind_text(i + 1, values[i]); !bound) return bound;
    }
    return {};
}

}  // namespace

DbResult<std::vector<CustomCommand>> load_enabled_custom_commands(App& app) {
    auto db = open_app_database(app);
    if (!db) return db_fail(db.error());
    auto stmt = db->prepare(kSelectEnabled);
    if (!stmt) return db_fail(stmt.error());
    std::vector<CustomCommand> out;
    while (true) {
        auto row = stmt->step();
        // A failing step discards the rows collected so far; the caller gets the error, not a
        // partial list.
        if (!row) return db_fail(row.error());
        if (!*row) return out;
        if (auto command = read_custom_command_row(*stmt)) {
            // The WHERE clause has already selected on this column, so the flag is set here and
            // does not depend on how the row reader interprets it.
            command->enabled = true;
            out.push_back(std::move(*command));
        }
    }
}

DbResult<std::vector<CustomCommand>> list_custom_commands(App& app) {
    // No filter on enabled, so switched-off commands are listed as well.
    return query_rows<CustomCommand>(app, kSelectAll, std::nullopt, read_custom_command_row);
}

DbResult<std::int64_t> insert_custom_command(App& app, const CustomCommand& command) {
    if (auto valid = validate_custom_command(command); !valid) return db_fail(valid.error());
    auto db = open_app_database(app);
    if (!db) return db_fail(db.error());
    auto stmt = db->prepare(kInsert);
    if (!stmt) return db_fail(stmt.error());
    if (auto bound = bind_command(*stmt, command); !bound) return db_fail(bound.error());
    if (auto done = stmt->run(); !done) return db_fail(done.error());
    // The row id belongs to the connection that ran the insert, so it must be read from this db,
    // after run().
    return db->last_insert_rowid();
}

DbStatus update_custom_command(App& app, const CustomCommand& command) {
    if (auto valid = validate_custom_command(command); !valid) return valid;
    auto db = open_app_database(app);
    if (!db) return db_fail(db.error());
    // Checked after validation and opening, so an invalid command or a database that does not open
    // is reported before a missing id.
    if (!command.id) return db_fail(invalid_parameter_error("Missing command ID"));
    auto stmt = db->prepare(kUpdate);
    if (!stmt) return db_fail(stmt.error());
    if (auto bound = bind_command(*stmt, command); !bound) return bound;
    if (auto bound = stmt->bind_text(6, std::to_string(*command.id)); !bound) return bound;
    // An id that matches no row updates nothing and still counts as success.
    return stmt->run();
}

DbStatus delete_custom_command(App& app, std::int64_t id) {
    auto db = open_app_database(app);
    if (!db) return db_fail(db.error());
    auto stmt = db->prepare(kDelete);
    if (!stmt) return db_fail(stmt.error());
    if (auto bound = stmt->bind_int64(1, id); !bound) return bound;
    return stmt->run();
}

DbResult<bool> toggle_custom_command(App& app, std::int64_t id) {
    auto db = open_app_database(app);
    if (!db) return db_fail(db.error());
    std::int64_t next = 0;
    {
        // The block ends the reading statement before the write is prepared, so no open SELECT is
        // left on the table during the update.
        auto read = db->prepare(kReadSwitch);
        if (!read) return db_fail(read.error());
        if (auto bound = read->bind_int64(1, id); !bound) return db_fail(bound.error());
        auto row = read->step();
        if (!row) return db_fail(row.error());
        // An unknown id ends here, before any write. The code 0 marks an error raised by this
        // function and not by the database.
        if (!*row) return db_fail(DbError{0, "Query returned no rows"});
        auto enabled = read->get_int64(0);
        if (!enabled) return db_fail(enabled.error());
        // Only 1 counts as on: 1 becomes 0, while 0 or any other number becomes 1.
        next = *enabled == 1 ? 0 : 1;
    }
    auto write = db->prepare(kWriteSwitch);
    if (!write) return db_fail(write.error());
    if (auto bound = write->bind_int64(1, next); !bound) return db_fail(bound.error());
    if (auto bound = write->bind_int64(2, id); !bound) return db_fail(bound.error());
    if (auto done = write->run(); !done) return db_fail(done.error());
    // The value just written, not read back from the table.
    return next == 1;
}

}  // namespace zonvo
