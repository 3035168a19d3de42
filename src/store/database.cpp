/*
 * Opens the encrypted database, creates its tables and replaces a file that is damaged.
 * initialize_database goes the whole way: open_app_database finds the path, open_database fetches
 * the key, migrates a plaintext file, applies the key and tries a first read, and then the pages
 * are checked and the tables created. Damage found by either check leads to reset_database, which
 * moves the file aside and starts an empty one. Migration, replacement and a new start asked for
 * by the user hold database_setup_mutex, so they do not overlap.
 */
#include "store/database.h"

#include <array>
#include <mutex>
#include <string>

#include "core/folders.h"
#include "core/logging.h"
#include "store/data_notice.h"
#include "store/database_key.h"
#include "store/derived_key_cache.h"
#include "store/file_aside.h"
#include "store/first_opening.h"
#include "store/legacy_migration.h"

namespace zonvo {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "zonvo_lib::dictionary";

// IF NOT EXISTS lets the whole list run again on a database that has its tables. It also leaves an
// existing table as it is, so a column added here does not reach databases already created. The
// tables stand before the indexes that need them.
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

// Uses the forms that do not throw, so a failed lookup becomes a plain answer and not an
// exception.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

// The file with its journal and write-ahead log, which belong to it.
Result<fs::path> set_database_aside(const fs::path& path, std::string_view tag) {
    auto moved = set_file_aside(path, tag);
    if (!moved) return moved;
    // SQLite finds these files by the database's name plus the suffix. One left behind would be
    // taken for the new database's, and one renamed alike, "X-wal" beside "X", still belongs to
    // the kept file.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        fs::path companion = path;
        companion += suffix;
        if (!entry_exists(companion)) continue;
        fs::path moved_companion = *moved;
        moved_companion += suffix;
        std::error_code ec;
        fs::rename(companion, moved_companion, ec);
    }
    return moved;
}

// Success means that the key was handed over, not that it fits: SQLCipher tries it at the first
// read, which is why opening an existing file goes on to check_database_readable. The key has to
// be set before anything else touches the database.
DbResult<Connection> open_keyed(const fs::path& path, std::string_view key) {
    // With a raw key SQLCipher need not stretch the passphrase, which is slow by design. When
    // there is none for this file, the passphrase itself is applied below.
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
// Every page, read once per start: a file damaged or cut short beyond the first page, which each
// opening checks, shows here.
DbStatus check_database_whole(Connection& db) {
    // quick_check leaves out integrity_check's comparison of indexes with their tables, which
    // makes it the faster of the two. A healthy file gives the single row "ok".
    auto stmt = db.prepare("PRAGMA quick_check");
    if (!stmt) return db_fail(stmt.error());
    auto row = stmt->step();
    if (!row) return db_fail(row.error());
    // No row becomes an empty verdict, which is not "ok" and so counts as damage, as does a
    // verdict that cannot be read. A step that fails has already returned its own error above, so
    // the caller can tell a busy file from a damaged one.
    auto verdict = *row ? stmt->get_text(0) : DbResult<std::string>(std::string());
    if (verdict && *verdict == "ok") return {};
    // The check's own report names pages and trees: for the log, not for the user.
    log_warn(kTarget, "The database check found damage",
             {log_display("report", verdict ? *verdict : verdict.error().text)});
    return db_fail(damaged_database_error("database disk image is malformed"));
}

// `whole_file`: the damage was found by reading every page, not only the first.
DbResult<Connection> reset_database(const fs::path& path, std::string_view key,
                                    const std::string& reason, bool whole_file = false) {
    // Held to the end, so two openings that met the same damage cannot both move the file; the
    // second would set aside the first one's new database.
    std::lock_guard lock(database_setup_mutex());
    {
        // Another opening may have replaced the file while this one waited for the lock.
        auto again = open_keyed(path, key);
        if (!again) return again;
        // Looks for the damage in the way it was found. After a failed page check the short read
        // could still succeed and hand the damaged file back as readable.
        auto readable = whole_file ? check_database_whole(*again) : check_database_readable(*again);
        if (readable) return again;
        if (!is_damaged_database(readable.error())) return db_fail(readable.error());
    }
    if (auto moved = set_database_aside(path, "unreadable"); moved) {
        log_warn(kTarget, "Unreadable database kept under another name",
                 {log_text("path", moved->string())});
        // Told only when the move succeeded, so the notice names a file that was really kept.
        note_database_set_aside(path, *moved, reason);
    }
    auto db = open_keyed(path, key);
    if (!db) return db;
    // A new empty database counts zero schema entries and passes. A file still in place that the
    // key cannot read fails here, before any table is created.
    if (!check_database_readable(*db)) {
        return db_fail(invalid_path_error("Failed to create new encrypted database"));
    }
    log_info(kTarget, "Database reset: Created new encrypted database (old data was inaccessible)");
    if (auto created = create_tables(*db); !created) return db_fail(created.error());
    return db;
}

}  // namespace

// Creates the folder on the way, so even asking for the path touches the disk and can fail.
Result<fs::path> database_path(App& /*app*/) {
    auto dir = app_data_dir();
    if (!dir) return fail("Failed to get app data directory: " + dir.error());
    if (auto made = ensure_private_dir(*dir); !made) {
        return fail("Failed to create app data directory: " + made.error());
    }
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
    // Reading the schema table makes SQLCipher decrypt the first page, so a wrong key or a file
    // that is no database shows up here. The count itself does not matter; zero is fine.
    auto stmt = db.prepare("SELECT count(*) FROM sqlite_master");
    if (!stmt) return db_fail(stmt.error());
    auto row = stmt->step();
    if (!row) return db_fail(row.error());
    if (!*row) return db_fail(DbError{0, "Query returned no rows"});
    return {};
}

// Gives the CREATE statement as SQLite stored it. An unknown table is an error with code 0, not an
// empty text.
DbResult<std::string> read_table_sql(Connection& db, std::string_view table) {
    auto stmt = db.prepare("SELECT sql FROM sqlite_master WHERE type='table' AND name=?1");
    if (!stmt) return db_fail(stmt.error());
    if (auto bound = stmt->bind_text(1, table); !bound) return db_fail(bound.error());
    auto row = stmt->step();
    if (!row) return db_fail(row.error());
    if (!*row) return db_fail(DbError{0, "Query returned no rows"});
    return stmt->get_text(0);
}

// Stops at the first statement that fails and keeps what the earlier ones created; a later run
// passes over those and goes on with the rest.
DbStatus create_tables(Connection& db) {
    for (auto sql : kSchema) {
        if (auto done = db.execute(sql); !done) return done;
    }
    return {};
}

DbResult<Connection> open_database(const fs::path& path) {
    auto key = get_or_create_database_key(path);
    if (!key) return db_fail(invalid_parameter_error(key.error()));
    // Noted before the opening below, which may create the file. A file that was not there has
    // nothing to migrate and no old content to check.
    const bool existed = entry_exists(path);

    if (existed && has_plain_header(path)) {
        std::lock_guard lock(database_setup_mutex());
        // Asked again under the lock, because another thread may have migrated the file while this
        // one waited. The first test, outside the lock, spares a file that is already encrypted
        // the wait.
        if (has_plain_header(path)) {
            if (auto migrated = migrate_plaintext_database(path, *key); !migrated) {
                log_warn(kTarget, "Failed to migrate legacy database to encrypted format",
                         {log_display("error", migrated.error().text)});
                log_warn(
                    kTarget,
                    "Your data is still accessible but not encrypted. Please backup and recreate.");
                // Opened without a key: the migration failed, so the file is treated as plain
                // SQLite, which a key would make unreadable.
                return Connection::open(path);
            }
        }
    }

    auto db = open_keyed(path, *key);
    if (!db || !existed) return db;
    auto readable = check_database_readable(*db);
    if (readable) return db;
    // Only a file the key cannot read, or a damaged one, is replaced; busy, I/O and memory errors
    // are passing troubles that must not cost the user their data.
    if (!is_damaged_database(readable.error())) return db_fail(readable.error());
    // Closed before the file is renamed; an open connection would otherwise go on using the file
    // that was moved away.
    db->close();
    return reset_database(path, *key, readable.error().text);
}

DbResult<Connection> open_app_database(App& app) {
    wait_for_database_setup();
    auto path = database_path(app);
    DbResult<Connection> db =
        path ? open_database(*path) : db_fail(invalid_path_error(path.error()));
    if (!db) {
        db.error().opening = true;
    } else {
        // open_database does not end the notice itself, which is why start_new_database makes this
        // call too. A failed opening leaves the notice as it stands.
        note_database_opened(*path);
    }
    return db;
}

DbResult<std::optional<fs::path>> start_new_database(App& app) {
    wait_for_database_setup();
    auto path = database_path(app);
    if (!path) return db_fail(invalid_path_error(path.error()));
    // Stays held while open_database runs below. That works because the old file is gone from the
    // path by then, so the call returns before the branches that take this same mutex.
    std::lock_guard lock(database_setup_mutex());
    // With the keyring locked the key may well be there: a new one would hide it.
    if (auto locked = keyring_lock_error(); locked) {
        return db_fail(invalid_parameter_error(*locked));
    }
    std::optional<fs::path> kept_as;
    if (entry_exists(*path)) {
        auto moved = set_database_aside(*path, "kept");
        if (!moved) {
            return db_fail(
                invalid_path_error("Failed to set the database aside: " + moved.error()));
        }
        log_warn(kTarget, "Database set aside for a new one at the user's request",
                 {log_text("path", moved->string())});
        kept_as = *moved;
    }
    auto db = open_database(*path);
    if (!db) return db_fail(db.error());
    if (auto created = create_tables(*db); !created) return db_fail(created.error());
    // The failing opening is over, and a notice of an earlier set-aside file goes as well. The
    // file kept this time is told of by the return value, which is empty when there was none.
    note_database_opened(*path);
    (void)dismiss_data_notice(*path);
    return kept_as;
}

namespace {

// A new database was keyed by its passphrase, which SQLCipher stretched for itself; later openings
// (on the window's thread among others) find the stretched key worked out already.
void work_out_stretched_key(App& app) {
    auto path = database_path(app);
    if (!path) return;
    // Called for the cached key it leaves behind, so its result is dropped; without a key the work
    // is simply skipped.
    if (auto key = get_or_create_database_key(*path)) (void)raw_key_for_file(*path, *key);
}

// The tables come first because SQLCipher keeps the salt for stretching at the start of the file,
// and a new database has none on disk until something is written.
DbStatus create_tables_and_stretch_key(Connection& db, App& app) {
    auto created = create_tables(db);
    if (created) work_out_stretched_key(app);
    return created;
}

}  // namespace

DbStatus initialize_database(App& app) {
    auto db = open_app_database(app);
    if (!db) return db_fail(db.error());
    // The opening read no further than the schema, so damage deeper in the file can first show
    // here.
    auto whole = check_database_whole(*db);
    if (whole) return create_tables_and_stretch_key(*db, app);
    // Busy, I/O and memory errors pass; only a damaged file is replaced.
    if (!is_damaged_database(whole.error())) {
        log_warn(
            kTarget, "The database could not be read whole",
            {log_display("error", whole.error().text), log_display("code", whole.error().code)});
        // Goes on with the connection it has, so a passing trouble during the page check does not
        // by itself stop the start; a failure to create the tables is still returned.
        return create_tables_and_stretch_key(*db, app);
    }
    db->close();
    auto path = database_path(app);
    if (!path) return db_fail(invalid_path_error(path.error()));
    // Fetched again because open_app_database hands back only the connection, while the reset
    // needs both the path and the key.
    auto key = get_or_create_database_key(*path);
    if (!key) return db_fail(invalid_parameter_error(key.error()));
    auto fresh = reset_database(*path, *key, whole.error().text, true);
    if (!fresh) return db_fail(fresh.error());
    return create_tables_and_stretch_key(*fresh, app);
}

}  // namespace zonvo
