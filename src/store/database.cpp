#include "store/database.h"

#include <array>
#include <mutex>
#include <string>

#include "core/folders.h"
#include "core/logging.h"
#include "store/database_key.h"
#include "store/derived_key_cache.h"
#include "store/file_aside.h"
#include "store/legacy_migration.h"

namespace zonvo {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "zonvo_lib::dictionary";

constexpr std::array<std::string_view, 7> kSchema = {
    "CREATE TABLE IF NOT EXISTS dictionary (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            word TEXT NOT NULL UNIQUE,\n"
    "            pronunciation TEXT,\n"
    "            category TEXT DEFAULT 'General',\n"
    "            created_at DATETIME DEFAULT CURRENT_TIMESTAMP\n"
    "        )",
    "CREATE TABLE IF NOT EXISTS snippets (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            trigger TEXT NOT NULL UNIQUE,\n"
    "            output TEXT NOT NULL,\n"
    "            description TEXT,\n"
    "            created_at DATETIME DEFAULT CURRENT_TIMESTAMP\n"
    "        )",
    "CREATE TABLE IF NOT EXISTS history (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            raw_text TEXT NOT NULL,\n"
    "            processed_text TEXT NOT NULL,\n"
    "            context TEXT,\n"
    "            duration_ms INTEGER,\n"
    "            created_at DATETIME DEFAULT CURRENT_TIMESTAMP\n"
    "        )",
    "CREATE TABLE IF NOT EXISTS custom_commands (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            trigger_phrase TEXT NOT NULL UNIQUE,\n"
    "            action_type TEXT NOT NULL,\n"
    "            target_language TEXT,\n"
    "            description TEXT,\n"
    "            enabled INTEGER DEFAULT 1,\n"
    "            created_at DATETIME DEFAULT CURRENT_TIMESTAMP\n"
    "        )",
    "CREATE INDEX IF NOT EXISTS idx_dictionary_category ON dictionary(category)",
    "CREATE INDEX IF NOT EXISTS idx_history_created ON history(created_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_custom_commands_enabled ON custom_commands(enabled)",
};

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

DbResult<Connection> open_keyed(const fs::path& path, std::string_view key) {
    auto raw = raw_key_for_file(path, key);
    auto db = Connection::open(path);
    if (!db) return db;
    if (raw) {
        // The value is our own hex text, never outside input.
        if (auto keyed = db->execute("PRAGMA key = \"" + *raw + "\""); !keyed) return db_fail(keyed.error());
        return db;
    }
    if (auto keyed = apply_database_key(*db, key); !keyed) return db_fail(keyed.error());
    return db;
}

// Sets the unreadable file aside (with its journal, which belongs to it) and starts a new empty
// database in its place.
DbResult<Connection> reset_database(const fs::path& path, std::string_view key) {
    std::lock_guard lock(database_setup_mutex());
    {
        // Another opening may have replaced the file while this one waited for the lock.
        auto again = open_keyed(path, key);
        if (!again) return again;
        auto readable = check_database_readable(*again);
        if (readable) return again;
        if (!is_not_a_database(readable.error())) return db_fail(readable.error());
    }
    if (auto moved = set_file_aside(path, "unreadable"); moved) {
        log_warn(kTarget, "Unreadable database kept under another name",
                 {log_text("path", moved->string())});
        fs::path journal = path;
        journal += "-journal";
        if (entry_exists(journal)) {
            fs::path moved_journal = *moved;
            moved_journal += "-journal";
            std::error_code ec;
            fs::rename(journal, moved_journal, ec);
        }
    }
    auto db = open_keyed(path, key);
    if (!db) return db;
    if (!check_database_readable(*db)) {
        return db_fail(invalid_path_error("Failed to create new encrypted database"));
    }
    log_info(kTarget, "Database reset: Created new encrypted database (old data was inaccessible)");
    if (auto created = create_tables(*db); !created) return db_fail(created.error());
    return db;
}

}  // namespace

Result<fs::path> database_path(App& /*app*/) {
    auto dir = app_data_dir();
    if (!dir) return fail("Failed to get app data directory: " + dir.error());
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return fail("Failed to create app data directory: " + ec.message());
    return *dir / kDatabaseFileName;
}

DbStatus apply_database_key(Connection& db, std::string_view key) {
    std::string sql = "PRAGMA key = '";
    for (char c : key) {
        if (c == '\'') sql += '\'';
        sql += c;
    }
    sql += "'";
    return db.execute(sql);
}

DbStatus check_database_readable(Connection& db) {
    auto stmt = db.prepare("SELECT count(*) FROM sqlite_master");
    if (!stmt) return db_fail(stmt.error());
    auto row = stmt->step();
    if (!row) return db_fail(row.error());
    if (!*row) return db_fail(DbError{0, "Query returned no rows"});
    return {};
}

DbResult<std::string> read_table_sql(Connection& db, std::string_view table) {
    auto stmt = db.prepare("SELECT sql FROM sqlite_master WHERE type='table' AND name=?1");
    if (!stmt) return db_fail(stmt.error());
    if (auto bound = stmt->bind_text(1, table); !bound) return db_fail(bound.error());
    auto row = stmt->step();
    if (!row) return db_fail(row.error());
    if (!*row) return db_fail(DbError{0, "Query returned no rows"});
    return stmt->get_text(0);
}

DbStatus create_tables(Connection& db) {
    for (auto sql : kSchema) {
        if (auto done = db.execute(sql); !done) return done;
    }
    return {};
}

DbResult<Connection> open_database(const fs::path& path) {
    auto key = get_or_create_database_key(path);
    if (!key) return db_fail(invalid_parameter_error(key.error()));
    const bool existed = entry_exists(path);

    if (existed && has_plain_header(path)) {
        std::lock_guard lock(database_setup_mutex());
        if (has_plain_header(path)) {
            if (auto migrated = migrate_plaintext_database(path, *key); !migrated) {
                log_warn(kTarget, "Failed to migrate legacy database to encrypted format",
                         {log_display("error", migrated.error().text)});
                log_warn(
                    kTarget,
                    "Your data is still accessible but not encrypted. Please backup and recreate.");
                return Connection::open(path);
            }
        }
    }

    auto db = open_keyed(path, *key);
    if (!db || !existed) return db;
    auto readable = check_database_readable(*db);
    if (readable) return db;
    // Only a file the key cannot read is replaced; busy, I/O and memory errors are passing
    // troubles that must not cost the user their data.
    if (!is_not_a_database(readable.error())) return db_fail(readable.error());
    db->close();
    return reset_database(path, *key);
}

DbResult<Connection> open_app_database(App& app) {
    auto path = database_path(app);
    DbResult<Connection> db =
        path ? open_database(*path) : db_fail(invalid_path_error(path.error()));
    if (!db) db.error().opening = true;
    return db;
}

DbStatus initialize_database(App& app) {
    auto db = open_app_database(app);
    if (!db) return db_fail(db.error());
    return create_tables(*db);
}

}  // namespace zonvo
