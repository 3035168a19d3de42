/*
 * Replaces a plaintext SQLite database with an encrypted one at the same path.
 * migrate_plaintext_database fills a keyed copy beside the original in one transaction, then swaps
 * the two files by renaming, with the original kept as a backup until the copy is in place. Within
 * the copy, tables and their rows come first, then indexes, then the row id sequences, which need
 * the tables to exist. has_plain_header separately tells a plaintext file by its first bytes. The
 * first database error ends the work and is handed up to the caller.
 */
#include "store/legacy_migration.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/logging.h"
#include "store/database.h"

namespace zonvo {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "zonvo_lib::dictionary";
// An unencrypted SQLite file starts with these 16 bytes, the closing zero included.
constexpr char kPlainHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                   'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// A name read from the file is only ever written as a quoted identifier.
std::string quote_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        // A quote inside the name is doubled, so a"b becomes "a""b" and cannot end the identifier
        // early.
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

fs::path with_suffix(const fs::path& path, std::string_view extension) {
    fs::path out = path;
    // Only the last extension is replaced, so data.db with .db.backup gives data.db.backup.
    out.replace_extension(extension);
    return out;
}

fs::path journal_of(const fs::path& path) {
    fs::path out = path;
    // SQLite names a rollback journal by adding to the whole file name, so the extension stays.
    out += "-journal";
    return out;
}

DbResult<std::vector<std::string>> read_texts(Connection& db, std::string_view sql) {
    auto stmt = db.prepare(sql);
    if (!stmt) return db_fail(stmt.error());
    std::vector<std::string> out;
    while (true) {
        // A step has three outcomes: an error, false when the rows are used up, or true with a row
        // to read.
        auto row = stmt->step();
        if (!row) return db_fail(row.error());
        if (!*row) return out;
        auto text = stmt->get_text(0);
        if (!text) return db_fail(text.error());
        out.push_back(std::move(*text));
    }
}

DbStatus copy_table(Connection& plain, Connection& copy, const std::string& table) {
    auto sql = read_table_sql(plain, table);
    if (!sql) return db_fail(sql.error());
    if (auto created = copy.execute(*sql); !created) return created;

    const std::string name = quote_identifier(table);
    auto select = plain.prepare("SELECT * FROM " + name);
    if (!select) return db_fail(select.error());
    const int columns = select->column_count();
    std::string insert_sql = "INSERT INTO " + name + " VALUES (";
    // Values are matched by position, not by column name; three columns give VALUES (?1, ?2, ?3).
    // This works because the copy's table was just created from the plain table's own SQL.
    for (int i = 1; i <= columns; ++i) insert_sql += (i > 1 ? ", ?" : "?") + std::to_string(i);
    insert_sql += ")";
    auto insert = copy.prepare(insert_sql);
    if (!insert) return db_fail(insert.error());
    while (true) {
        auto row = select->step();
        if (!row) return db_fail(row.error());
        if (!*row) return {};
        // SQLite refuses new bindings on a statement that has run and was not reset.
        insert->reset();
        for (int i = 0; i < columns; ++i) {
            // Parameters count from 1, result columns from 0.
            if (auto bound = insert->bind_value(i + 1, select->column_value(i)); !bound)
                return bound;
        }
        if (auto inserted = insert->run(); !inserted) return inserted;
    }
}

// Row ids are never reused: the copy continues each table's sequence where the plain file was.
DbStatus copy_sequences(Connection& plain, Connection& copy) {
    // SQLite creates sqlite_sequence only when a table uses AUTOINCREMENT, and preparing a query
    // on a missing table would fail, so its presence is checked first.
    auto has =
        plain.prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name='sqlite_sequence'");
    if (!has) return db_fail(has.error());
    auto present = has->step();
    if (!present) return db_fail(present.error());
    if (!*present) return {};
    auto rows = plain.prepare("SELECT name, seq FROM sqlite_sequence");
    if (!rows) return db_fail(rows.error());
    auto remove = copy.prepare("DELETE FROM sqlite_sequence WHERE name = ?1");
    if (!remove) return db_fail(remove.error());
    auto insert = copy.prepare("INSERT INTO sqlite_sequence (name, seq) VALUES (?1, ?2)");
    if (!insert) return db_fail(insert.error());
    while (true) {
        auto row = rows->step();
        if (!row) return db_fail(row.error());
        if (!*row) return {};
        remove->reset();
        insert->reset();
        // Inserting the rows has already given the copy its own entry, and sqlite_sequence has no
        // unique key, so the old entry is deleted before the new one goes in. If the plain table's
        // highest remaining id is 7 but its seq is 12, the copy would go on at 8 without this;
        // with it, the next id is 13.
        if (auto b = remove->bind_value(1, rows->column_value(0)); !b) return b;
        if (auto r = remove->run(); !r) return r;
        if (auto b = insert->bind_value(1, rows->column_value(0)); !b) return b;
        if (auto b = insert->bind_value(2, rows->column_value(1)); !b) return b;
        if (auto r = insert->run(); !r) return r;
    }
}

DbStatus copy_everything(Connection& plain, Connection& copy) {
    auto tables = read_texts(
        plain, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
    if (!tables) return db_fail(tables.error());
    for (const auto& table : *tables) {
        if (auto copied = copy_table(plain, copy, table); !copied) return copied;
    }
    // Indexes that SQLite makes itself for UNIQUE or PRIMARY KEY have no SQL and come with their
    // table. The others are built after the rows are in, once per index rather than row by row.
    auto indexes =
        read_texts(plain, "SELECT sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL");
    if (!indexes) return db_fail(indexes.error());
    for (const auto& sql : *indexes) {
        if (auto created = copy.execute(sql); !created) return created;
    }
    return copy_sequences(plain, copy);
}

}  // namespace

bool has_plain_header(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char header[16];
    std::size_t done = 0;
    bool complete = true;
    while (done < sizeof header) {
        ssize_t n = ::read(fd, header + done, sizeof header - done);
        // A read cut off by a signal is tried again, and a short read continues where it stopped.
        // A file that ends before 16 bytes, an empty one included, is not taken as plaintext.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            complete = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return complete && std::memcmp(header, kPlainHeader, sizeof header) == 0;
}

DbStatus migrate_plaintext_database(const fs::path& path, std::string_view key) {
    auto plain = Connection::open(path);
    if (!plain) return db_fail(plain.error());
    auto tables = plain->query_int64("SELECT count(*) FROM sqlite_master WHERE type='table'");
    if (!tables) return db_fail(tables.error());

    std::error_code ec;
    // With no tables there is nothing to copy, so the file is removed and success is returned with
    // no database left at the path.
    if (*tables == 0) {
        plain->close();
        fs::remove(path, ec);
        if (ec) return db_fail(invalid_path_error("Failed to remove empty DB: " + ec.message()));
        return {};
    }

    const fs::path encrypted = with_suffix(path, ".db.encrypted");
    const fs::path backup = with_suffix(path, ".db.backup");
    // A copy left by an earlier failed attempt would clash with the rows copied now (and its
    // journal would be played back into the new file).
    for (const auto& leftover : {encrypted, journal_of(encrypted)}) {
        // Removing a file that does not exist is no error here, so a first attempt passes straight
        // through.
        fs::remove(leftover, ec);
        if (ec)
            return db_fail(
                invalid_path_error("Failed to remove leftover encrypted copy: " + ec.message()));
    }

    {
        auto copy = Connection::open(encrypted);
        if (!copy) return db_fail(copy.error());
        // The key must be set before anything is read from or written to the copy.
        if (auto keyed = apply_database_key(*copy, key); !keyed) return keyed;
        // One transaction holds the whole copy, so a failure partway leaves no half-filled tables
        // committed.
        if (auto begun = copy->execute("BEGIN"); !begun) return begun;
        if (auto copied = copy_everything(*plain, *copy); !copied) {
            (void)copy->execute("ROLLBACK");
            return copied;
        }
        if (auto committed = copy->execute("COMMIT"); !committed) {
            (void)copy->execute("ROLLBACK");
            return committed;
        }
    }
    // Both connections are done with their files before the renames below; the copy's ended with
    // the block above.
    plain->close();

    // The original is moved aside rather than overwritten. If this rename fails, it is still at
    // its path and the encrypted copy is left for the next attempt to clear.
    fs::rename(path, backup, ec);
    if (ec) return db_fail(invalid_path_error("Failed to backup original DB: " + ec.message()));
    fs::rename(encrypted, path, ec);
    if (ec) {
        std::error_code back;
        // The original goes back to its path; a separate error code keeps the message of the
        // failed replacement for the caller.
        fs::rename(backup, path, back);
        return db_fail(invalid_path_error("Failed to replace with encrypted DB: " + ec.message()));
    }
    fs::remove(backup, ec);
    log_info(kTarget, "Successfully migrated database to encrypted format");
    return {};
}

}  // namespace zonvo
