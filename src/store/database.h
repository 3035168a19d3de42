#pragma once
// The personal database "zonvo.db": located in the app data folder, opened with the database key
// for every operation, a legacy plain file turned into an encrypted one, an unreadable file set
// aside for a new empty one.
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/app.h"
#include "core/result.h"
#include "store/sqlite_connection.h"

namespace zonvo {

inline constexpr std::string_view kDatabaseFileName = "zonvo.db";

// The app data folder (created when missing) joined with "zonvo.db".
Result<std::filesystem::path> database_path(App& app);

// An open connection keyed with the database key. Failures carry their display text.
DbResult<Connection> open_database(const std::filesystem::path& path);

// `database_path` and `open_database` together, a path failure becoming "Invalid path: <text>".
// Every operation of the store starts here and lets the connection close when it is done.
DbResult<Connection> open_app_database(App& app);

// The four tables and three indexes; idempotent.
DbStatus create_tables(Connection& db);
DbStatus apply_database_key(Connection& db, std::string_view key);
DbStatus check_database_readable(Connection& db);
DbResult<std::string> read_table_sql(Connection& db, std::string_view table);

// The set-up step's opening: the database with its tables, every page read once (a file damaged
// further in is set aside for a new one, like one the key cannot read). Failures are for the
// caller to log.
DbStatus initialize_database(App& app);

// Sets the database file (with its journal) aside under another name and starts a new empty one,
// with a new key when none is found. Refused while the keyring that may hold the key is locked.
// Where the old file is kept; nothing when there was none.
DbResult<std::optional<std::filesystem::path>> start_new_database(App& app);

}  // namespace zonvo
