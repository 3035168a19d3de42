#pragma once
// Owners of SQLCipher connections and prepared statements, with failures as values. Every
// connection is opened for one operation on one thread and closed when it goes out of scope.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace zonvo {

// `text` is what a command replies; `code` is SQLite's extended result code (0 for failures of our
// own), kept so that "file is not a database" can be told apart from busy, I/O or memory errors.
struct DbError {
    int code = 0;
    std::string text;
    bool opening = false;  // the database could not be reached at all (path, key, opening)
};
template <class T>
using DbResult = std::expected<T, DbError>;
using DbStatus = DbResult<void>;

inline std::unexpected<DbError> db_fail(DbError error) {
    return std::unexpected<DbError>(std::move(error));
}
// The two kinds that carry texts of our own: "Invalid path: <text>", "Invalid parameter name:
// <text>".
DbError invalid_path_error(std::string_view text);
DbError invalid_parameter_error(std::string_view text);
bool is_not_a_database(const DbError& error);
// The file is damaged, or not a database the key can read: "file is not a database", "database
// disk image is malformed".
bool is_damaged_database(const DbError& error);
DbError damaged_database_error(std::string_view text);
// A UNIQUE, NOT NULL or other constraint refused the row.
bool is_constraint_violation(const DbError& error);

class Statement {
  public:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    DbStatus bind_text(int index, std::string_view text);
    DbStatus bind_int64(int index, std::int64_t value);
    // Binds a value read from another statement with its storage type unchanged.
    DbStatus bind_value(int index, const sqlite3_value* value);

    // True when a row is ready, false when the statement is done.
    DbResult<bool> step();
    // Steps to the end, ignoring rows.
    DbStatus run();
    // Makes the statement ready to run again with new bindings.
    void reset();

    int column_count() const;
    const sqlite3_value* column_value(int index) const;
    // Typed reads: a stored value of another type is an error naming the column.
    DbResult<std::int64_t> get_int64(int index) const;
    DbResult<std::optional<std::int64_t>> get_opt_int64(int index) const;
    DbResult<std::string> get_text(int index) const;
    DbResult<std::optional<std::string>> get_opt_text(int index) const;

  private:
    DbError column_type_error(int index) const;
    DbError last_error() const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
  public:
    // Read-write, created when missing, URI names allowed, no per-connection mutex, extended
    // result codes, 5-second busy timeout.
    static DbResult<Connection> open(const std::filesystem::path& path);

    Connection() = default;
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    DbResult<Statement> prepare(std::string_view sql);
    // Prepares and runs one statement without parameters.
    DbStatus execute(std::string_view sql);
    // Runs one statement without parameters and reads the first column of its first row (0 when
    // it returns no row), as a count(*) query needs.
    DbResult<std::int64_t> query_int64(std::string_view sql);
    std::int64_t last_insert_rowid() const;
    bool is_open() const { return db_ != nullptr; }
    void close();
    sqlite3* handle() const { return db_; }
    DbError last_error() const;

  private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

inline constexpr int kBusyTimeoutMs = 5000;

// How many connections this process opened (tests check that bulk work shares one).
std::size_t connection_openings();

}  // namespace zonvo
