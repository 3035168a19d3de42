/*
 * Checks the linked SQLCipher through its C API: that it reports the expected cipher version, and
 * that a keyed database shows neither its text nor SQLite's header on disk and opens only with its
 * key. Each helper call opens its own connection and closes it on return, so what a test reads
 * back has gone through the file and not through a connection's cache. `exec` writes with a key
 * and asserts by itself, while `query` hands errors back as data so that a test can expect them.
 */
#include <sqlcipher/sqlite3.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "zonvo-sqlcipher-XXXXXX").string();
        // mkdtemp replaces the X's inside `tmpl` itself, so `path` can only be taken from it
        // afterwards.
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = tmpl;
    }
    ~TempDir() { fs::remove_all(path); }
};

struct Db {
    sqlite3* handle = nullptr;
    explicit Db(const fs::path& file) {
        if (sqlite3_open(file.c_str(), &handle) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(handle));
    }
    ~Db() { sqlite3_close(handle); }
};

// Opens `file` with `key` (none when empty) and runs `sql`; answers the first column of the first row,
// or the error code and message.
struct Outcome {
    int code = SQLITE_OK;
    std::string message;
    std::optional<std::string> value;
};

Outcome query(const fs::path& file, const std::string& key, const std::string& sql) {
    Db db(file);
    Outcome out;
    // The key has to be set before any statement touches the file. Setting it does not test it, so
    // a wrong key shows up only at the prepare or step below.
    if (!key.empty() && sqlite3_key(db.handle, key.data(), static_cast<int>(key.size())) != SQLITE_OK)
        return {SQLITE_ERROR, sqlite3_errmsg(db.handle), {}};
    sqlite3_stmt* stmt = nullptr;
    out.code = sqlite3_prepare_v2(db.handle, sql.c_str(), -1, &stmt, nullptr);
    if (out.code == SQLITE_OK) {
        out.code = sqlite3_step(stmt);
        if (out.code == SQLITE_ROW) {
            // The text belongs to the statement and is gone once that is finalized, hence the
            // copy. An SQL NULL leaves `value` empty with code SQLITE_OK.
            if (auto* text = sqlite3_column_text(stmt, 0)) out.value = reinterpret_cast<const char*>(text);
            out.code = SQLITE_OK;
        } else if (out.code == SQLITE_DONE) {
            out.code = SQLITE_OK;
        }
    }
    if (out.code != SQLITE_OK) {
        out.code = sqlite3_extended_errcode(db.handle);
        out.message = sqlite3_errmsg(db.handle);
    }
    // After a failed prepare `stmt` is null, which finalize ignores. A statement left open would
    // keep sqlite3_close in ~Db from closing the connection.
    sqlite3_finalize(stmt);
    return out;
}

void exec(const fs::path& file, const std::string& key, const std::string& sql) {
    Db db(file);
    ASSERT_EQ(sqlite3_key(db.handle, key.data(), static_cast<int>(key.size())), SQLITE_OK);
    char* error = nullptr;
    int rc = sqlite3_exec(db.handle, sql.c_str(), nullptr, nullptr, &error);
    std::string message = error ? error : "";
    sqlite3_free(error);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

TEST(SqlcipherSmoke, ReportsItsCipherVersion) {
    TempDir dir;
    auto out = query(dir.path / "v.db", "k", "PRAGMA cipher_version");
    ASSERT_EQ(out.code, SQLITE_OK) << out.message;
    ASSERT_TRUE(out.value.has_value());
    EXPECT_EQ(*out.value, "4.14.0 community");
}

TEST(SqlcipherSmoke, EncryptedDatabaseOpensOnlyWithItsKey) {
    TempDir dir;
    const fs::path file = dir.path / "secret.db";
    const std::string key = "correct horse battery staple";
    exec(file, key, "CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES('plainly-visible-marker');");

    // Nothing of the content or SQLite's own file header may be readable on disk.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(bytes.size(), 0u);
    EXPECT_EQ(bytes.find("plainly-visible-marker"), std::string::npos);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 would
    // mean the file begins with the plain header.
    EXPECT_NE(bytes.rfind("SQLite format 3", 0), 0u);

    auto good = query(file, key, "SELECT body FROM notes");
    ASSERT_EQ(good.code, SQLITE_OK) << good.message;
    EXPECT_EQ(good.value, "plainly-visible-marker");

    struct Case {
        const char* name;
        std::string key;
    };
    // The prefix case shows that the whole passphrase counts, not just its first word.
    for (const Case& c : {Case{"no key", ""}, Case{"wrong key", "wrong horse"}, Case{"key prefix", "correct"}}) {
        SCOPED_TRACE(c.name);
        auto bad = query(file, c.key, "SELECT count(*) FROM sqlite_master");
        EXPECT_EQ(bad.code, SQLITE_NOTADB);
        EXPECT_EQ(bad.message, "file is not a database");
        EXPECT_FALSE(bad.value.has_value());
    }
}

}  // namespace
