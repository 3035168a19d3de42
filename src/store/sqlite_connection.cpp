/*
 * Wraps SQLite's C handles in movable owners and turns its result codes into DbError values. A
 * Connection is opened, prepares Statements, and each Statement is bound, stepped and read before
 * its destructor finalizes it. Error details live in the connection and are replaced by later
 * calls, so they are copied right where a call fails. Parameters are numbered from 1 and result
 * columns from 0, as in SQLite.
 */
#include "store/sqlite_connection.h"

#include <sqlcipher/sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>

namespace zonvo {

namespace {

std::string_view type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

// SQLCipher writes its own warnings to standard error unless told otherwise; our callers report
// every failure through the result codes, so its log stays off.
void quiet_cipher_log(sqlite3* db) {
    // Runs once per process, through whichever connection opens first. The result is ignored, so a
    // failure here does not stop the opening.
    static std::once_flag once;
    std::call_once(
        once, [db] { sqlite3_exec(db, "PRAGMA cipher_log = off", nullptr, nullptr, nullptr); });
}

}  // namespace

DbError invalid_path_error(std::string_view text) {
    return DbError{0, "Invalid path: " + std::string(text)};
}

DbError invalid_parameter_error(std::string_view text) {
    return DbError{0, "Invalid parameter name: " + std::string(text)};
}

// Extended codes keep the primary code in their low byte, so the mask makes one comparison cover a
// whole family of codes.
bool is_not_a_database(const DbError& error) {
    return (error.code & 0xff) == SQLITE_NOTADB;
}

bool is_damaged_database(const DbError& error) {
    const int code = error.code & 0xff;
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

DbError damaged_database_error(std::string_view text) {
    return DbError{SQLITE_CORRUPT, std::string(text)};
}

// A UNIQUE violation has the extended code 2067, and 2067 & 0xff is 19, which is
// SQLITE_CONSTRAINT.
bool is_constraint_violation(const DbError& error) {
    return (error.code & 0xff) == SQLITE_CONSTRAINT;
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
    other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = other.stmt_;
        other.stmt_ = nullptr;
    }
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

// Call this directly after the failing call, as another call on the same connection may replace
// the code and message.
DbError Statement::last_error() const {
    return DbError{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end after the call. The length is
// passed along, so no terminator is needed. A view whose data() is null binds NULL, while a
// non-null view of length 0 binds empty text.
DbStatus Statement::bind_text(int index, std::string_view text) {
    if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK) {
        return db_fail(last_error());
    }
    return {};
}

DbStatus Statement::bind_int64(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return db_fail(last_error());
    return {};
}

DbStatus Statement::bind_value(int index, const sqlite3_value* value) {
    if (sqlite3_bind_value(stmt_, index, value) != SQLITE_OK) return db_fail(last_error());
    return {};
}

DbResult<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return db_fail(last_error());
}

DbStatus Statement::run() {
    while (true) {
        auto row = step();
        if (!row) return db_fail(row.error());
        if (!*row) return {};
    }
}

// The code sqlite3_reset returns repeats the failure of the last step, which step already
// reported. Resetting keeps the old bindings, so they are cleared separately; a parameter not
// bound again reads as NULL.
void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const {
    return sqlite3_column_count(stmt_);
}

// The value belongs to the statement and lasts until the next step, reset or finalization. Pass it
// to bind_value, which copies it, before moving on.
const sqlite3_value* Statement::column_value(int index) const {
    return sqlite3_column_value(stmt_, index);
}

// For a NULL in an id column at position 0 the text is "Invalid column type Null at index: 0,
// name: id".
DbError Statement::column_type_error(int index) const {
    const char* name = sqlite3_column_name(stmt_, index);
    return DbError{SQLITE_MISMATCH, "Invalid column type " +
                                        std::string(type_name(sqlite3_column_type(stmt_, index))) +
                                        " at index: " + std::to_string(index) +
                                        ", name: " + (name ? name : "")};
}

// The type is tested first because SQLite would otherwise convert quietly, reading the text "abc"
// as 0.
DbResult<std::int64_t> Statement::get_int64(int index) const {
    if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER)
        return db_fail(column_type_error(index));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

DbResult<std::optional<std::int64_t>> Statement::get_opt_int64(int index) const {
    int type = sqlite3_column_type(stmt_, index);
    if (type == SQLITE_NULL) return std::optional<std::int64_t>();
    if (type != SQLITE_INTEGER) return db_fail(column_type_error(index));
    return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

// The type has to be asked before sqlite3_column_text, which may convert the value. The size is
// read after it and counts bytes, so text with embedded zero bytes stays whole.
DbResult<std::string> Statement::get_text(int index) const {
    if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return db_fail(column_type_error(index));
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    int size = sqlite3_column_bytes(stmt_, index);
    return std::string(text ? text : "", static_cast<std::size_t>(size));
}

DbResult<std::optional<std::string>> Statement::get_opt_text(int index) const {
    if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::optional<std::string>();
    auto text = get_text(index);
    if (!text) return db_fail(text.error());
    return std::optional<std::string>(std::move(*text));
}

// ---- Connection ----

namespace {

// SQLite creates a database with 0644 less the umask and gives its journal and write-ahead log
// the database's mode, so the file is narrowed as soon as it exists (still empty when new). Only
// the path is touched: opening and closing the file here would drop the locks of the process's
// other connections to it.
void make_files_private(const std::filesystem::path& path) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::string file = path.string() + suffix;
        struct stat st {};
        // A mode of 0644 has group and other bits (0644 & 077 is 044) and becomes 0600; 0444
        // becomes 0400, so no permission is added. Names that do not exist or are not regular
        // files are passed over.
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
            (void)::chmod(file.c_str(), st.st_mode & 0600);
        }
    }
}

}  // namespace

static std::atomic<std::size_t> g_openings{0};

// No key is set here. SQLite reads the file's content lazily, so a wrong key or a damaged file
// shows up in a later statement and not in this call. The counter rises before the attempt, so
// failed openings count too.
DbResult<Connection> Connection::open(const std::filesystem::path& path) {
    g_openings.fetch_add(1, std::memory_order_relaxed);
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. Its message must be copied
        // before the close frees it, and without a handle the plain result code has to do.
        DbError error{db ? sqlite3_extended_errcode(db) : rc,
                      db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
        sqlite3_close_v2(db);
        return db_fail(std::move(error));
    }
    make_files_private(path);
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    quiet_cipher_log(db);
    return Connection(db);
}

std::size_t connection_openings() {
    return g_openings.load(std::memory_order_relaxed);
}

Connection::Connection(Connection&& other) noexcept : db_(other.db_) {
    other.db_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = other.db_;
        other.db_ = nullptr;
    }
    return *this;
}

Connection::~Connection() {
    close();
}

// May be called again, since the handle is cleared. sqlite3_close_v2 puts off the actual release
// while statements are still open, so destruction order does not make the close fail.
void Connection::close() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

DbError Connection::last_error() const {
    return DbError{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
}

// The length is given, so sql needs no terminator. Only the first statement in it is compiled, as
// the position of the rest is not asked for.
DbResult<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return db_fail(last_error());
    }
    // Blank or comment-only text compiles without an error but yields no statement, so it is
    // turned into one here.
    if (!stmt) return db_fail(DbError{SQLITE_MISUSE, "the statement is empty"});
    return Statement(db_, stmt);
}

DbResult<std::int64_t> Connection::query_int64(std::string_view sql) {
    auto stmt = prepare(sql);
    if (!stmt) return db_fail(stmt.error());
    auto row = stmt->step();
    if (!row) return db_fail(row.error());
    // The 0 stands for no row at all; a row holding NULL, as max() gives on an empty table, is a
    // type error from get_int64.
    return *row ? stmt->get_int64(0) : DbResult<std::int64_t>(0);
}

DbStatus Connection::execute(std::string_view sql) {
    auto stmt = prepare(sql);
    if (!stmt) return db_fail(stmt.error());
    return stmt->run();
}

// Belongs to this connection's latest successful insertion, so read it before inserting again.
std::int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}

}  // namespace zonvo
