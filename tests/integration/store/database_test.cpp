// The database key search and the opening of the real encrypted database: key files, the
// credential store's faults (through the in-memory double), migration of a legacy plain file,
// reset of an unreadable one, and refusal of a wrong key.
#include "store/database.h"

#include <sys/stat.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "eventually.h"
#include "store/credentials.h"
#include "store/data_notice.h"
#include "store/database_key.h"
#include "store/derived_key_cache.h"
#include "store/keyring_unlock.h"
#include "store/legacy_migration.h"
#include "store_fixture.h"

namespace zonvo::testing {
namespace {

using namespace std::chrono_literals;

// Creates the parent folders first, because several tests remove a whole folder before they write
// into it. An existing file is truncated, and the stream closes on return, so the bytes are there
// for the next reader.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Reads the raw bytes. A file that is absent or cannot be opened gives an empty string, so
// comparing with non-empty content fails for a missing file as well.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Tells the shape of a generated key: exactly 64 lower-case hex digits. A key in upper case does
// not pass, which keeps a kept legacy key apart from a new one.
bool is_new_key(const std::string& key) {
    return key.size() == 64 && key.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Only the permission bits remain after the mask; the file type is cut off. The struct starts
// zeroed, so a missing path gives 0 and fails a comparison with 0600 or 0700.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// Returns full paths, not bare names. Through the error_code form a missing folder gives an empty
// list instead of an exception.
std::vector<fs::path> entries_starting_with(const fs::path& dir, const std::string& prefix) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
    }
    return out;
}

// Opens the file with a key of our choice, as another program (or an attacker) would.
DbStatus readable_with(const fs::path& file, const std::string& key) {
    auto db = Connection::open(file);
    if (!db) return db_fail(db.error());
    // The key has to be set before the first read. Setting it does not prove it right: SQLCipher
    // notices a wrong key only when a page is read, which is why the check below decides.
    if (auto keyed = apply_database_key(*db, key); !keyed) return keyed;
    return check_database_readable(*db);
}

// Gives the first column of the first row, whatever the query. A failure is recorded here and
// answered with -1, a value no count(*) gives, so the caller's comparison fails too instead of
// passing on a broken query.
std::int64_t count_rows(Connection& db, const std::string& sql) {
    auto stmt = db.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql << ": " << (stmt ? "" : stmt.error().text);
    if (!stmt) return -1;
    EXPECT_TRUE(stmt->step().value_or(false)) << sql;
    return stmt->get_int64(0).value_or(-1);
}

// Fixture for the tests that look for the key. Its constructor asks for the database path for its
// side effect: that call creates the data folder that db_file() lies in.
class DatabaseKeyTest : public StoreTest {
  protected:
    DatabaseKeyTest() { (void)database_path(app_); }
    // Looks straight into the in-memory store, past the key search, so a test can compare what was
    // stored with what the search returned. Empty means that nothing is stored.
    std::string stored_key() {
        return credentials_->peek(std::string(kCredentialServiceName), "db_encryption_key")
            .value_or("");
    }
    static constexpr std::string_view kCredentialServiceName = "smhhw-stnqq";
};

// With a working store the key must end up there and nowhere else. The second search has to return
// the same key; value_or("") turns a failed search into a plain mismatch.
TEST_F(DatabaseKeyTest, AFirstKeyGoesToTheCredentialStoreWhenItGivesItBack) {
    auto key = get_or_create_database_key(db_file());
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_TRUE(is_new_key(*key)) << *key;
    EXPECT_EQ(stored_key(), *key);
    EXPECT_FALSE(fs::exists(key_file()));
    auto again = get_or_create_database_key(db_file());
    EXPECT_EQ(again.value_or(""), *key);
    EXPECT_EQ(log_count("Secret Service unavailable"), 0u);
}

// The search must not apply the 64-digit rule of generated keys to a value that is already stored.
// The quotes in the value also check that it is escaped when it is handed to the database as a
// passphrase.
TEST_F(DatabaseKeyTest, AStoredValueOfAnyLengthIsUsedUnchanged) {
    credentials_->put("smhhw-stnqq", "db_encryption_key", "short 'quoted' key");
    EXPECT_EQ(get_or_create_database_key(db_file()).value_or(""), "short 'quoted' key");
    // And it really is the passphrase of the database.
    auto db = open_database(db_file());
    ASSERT_TRUE(db.has_value()) << db.error().text;
    // Tables give the file real pages. SQLite accepts an empty file whatever the key, so without
    // them the last check would prove nothing.
    ASSERT_TRUE(create_tables(*db).has_value());
    db->close();
    EXPECT_TRUE(readable_with(db_file(), "short 'quoted' key").has_value());
}

// When the store does not give the key back, the marked key file takes over. The file must be
// readable by its owner only, and so must its folder.
TEST_F(DatabaseKeyTest, AStoreThatForgetsLeadsToAPrivateKeyFile) {
    credentials_->set_forgetful(true);
    auto key = get_or_create_database_key(db_file());
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(read_file(key_file()), std::string(kKeyFileMarker) + *key);
    EXPECT_EQ(mode_of(key_file()), 0600u);
    EXPECT_EQ(mode_of(key_file().parent_path()), 0700u);
    EXPECT_EQ(log_count("[credentials] Secret Service unavailable, keeping the database key in the "
                        "user-only key file"),
              1u);
    // The store still forgets at this point, so the same key can only have come from the file.
    EXPECT_EQ(get_or_create_database_key(db_file()).value_or(""), *key);
}

TEST_F(DatabaseKeyTest, AStoreThatGivesBackAnotherValueIsClearedSoTheFileKeyWins) {
    // The double keeps the value under the account, then a rogue writer changes it.
    struct Swapping : InMemoryCredentialBackend {
        // Stores something other than the value passed in, so reading back right after the write
        // returns a mismatch.
        Status write(std::string_view s, std::string_view a, std::string_view) override {
            return InMemoryCredentialBackend::write(s, a, "not what was written");
        }
    };
    // The test keeps its own pointer to look into the store later. From here on the fixture's
    // credentials_ is no longer the store that the search uses.
    auto swapping = std::make_shared<Swapping>();
    set_credential_backend(swapping);
    auto key = get_or_create_database_key(db_file());
    ASSERT_TRUE(key.has_value());
    // The foreign value must be gone from the store, or a later search could pick it up instead of
    // the key in the file, and the database would then be opened with the wrong key.
    EXPECT_FALSE(swapping->peek("smhhw-stnqq", "db_encryption_key").has_value());
    EXPECT_EQ(read_file(key_file()), std::string(kKeyFileMarker) + *key);
    EXPECT_EQ(get_or_create_database_key(db_file()).value_or(""), *key);
}

TEST_F(DatabaseKeyTest, KeyFileFormsAndTheirOutcomes) {
    // 32 + 32 = 64 hex digits without a marker: the legacy form. The key must keep its upper case,
    // since as a passphrase "A" and "a" differ.
    const std::string plain_upper = std::string(32, 'A') + std::string(32, '7');
    // 63 + 1 = 64 characters, so the length is right and only the final "g" makes it no key.
    const std::string not_hex = std::string(63, 'a') + "g";
    // The accepted forms run with a working store, and the file still has to hold the marked key
    // afterwards. The rejected ones run with a forgetful store, so that the new key lands in the
    // file, where it can be checked. In the last case 63 letters and one stray byte make the right
    // length, so it is refused for its encoding and not for its size.
    struct Case {
        const char* name;
        std::string content;
        bool forgetful_store;
        std::string expected_key;  // empty: a new key
        const char* log_line;
        bool set_aside;  // the old file survives under another name
    } cases[] = {
        {"legacy plain, upper case", plain_upper, false, plain_upper,
         "[credentials] Rewriting the plain key file in the current form", false},
        {"marked form", std::string(kKeyFileMarker) + std::string(64, 'b'), false,
         std::string(64, 'b'), nullptr, false},
        {"64 bytes that are not all hex", not_hex, true, "",
         "[credentials] Failed to read key file, regenerating", true},
        {"marked key of 63", std::string(kKeyFileMarker) + std::string(63, 'c'), true, "",
         "[credentials] Key file has invalid length, regenerating", true},
        {"marked key of 65", std::string(kKeyFileMarker) + std::string(65, 'c'), true, "",
         "[credentials] Key file has invalid length, regenerating", true},
        {"marked key that is not UTF-8",
         std::string(kKeyFileMarker) + std::string(63, 'c') + "\xff", true, "",
         "[credentials] Failed to read key file, regenerating", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the folder also removes files set aside by the case before, so the count of
        // them starts at zero.
        fs::remove_all(key_file().parent_path());
        credentials_->clear_faults();
        credentials_->set_forgetful(c.forgetful_store);
        // Lines are counted from this mark on. Two cases expect the same "Failed to read key file"
        // line exactly once, which holds only if each case counts afresh.
        LogFile::instance().mark();
        write_file(key_file(), c.content);

        auto key = get_or_create_database_key(db_file());
        ASSERT_TRUE(key.has_value()) << key.error();
        if (c.expected_key.empty()) {
            EXPECT_TRUE(is_new_key(*key));
        } else {
            EXPECT_EQ(*key, c.expected_key);
        }
        if (c.log_line) {
            EXPECT_EQ(log_count(c.log_line), 1u);
        }
        // Whatever happened, the file now holds the key in the marked form.
        EXPECT_EQ(read_file(key_file()), std::string(kKeyFileMarker) + *key);
        auto aside = entries_starting_with(key_file().parent_path(), ".db_key.unusable-");
        // A hard stop, because the next check reads aside[0].
        ASSERT_EQ(aside.size(), c.set_aside ? 1u : 0u);
        if (c.set_aside) {
            EXPECT_EQ(read_file(aside[0]), c.content);
        }

        // A new mark, so the lines of the first search do not count against the second.
        LogFile::instance().mark();
        EXPECT_EQ(get_or_create_database_key(db_file()).value_or(""), *key);
        EXPECT_EQ(log_count("[credentials]"), 0u)
            << "the second search reads the marked form silently";
    }
}

// A failed read with neither a database nor a key file around leaves nothing to lose, so a key may
// be made. It goes to the file only: the store may hold an entry that could not be read, and
// writing would replace it.
TEST_F(DatabaseKeyTest, AStoreReadErrorWithNothingOnDiskMakesAKeyForTheFileOnly) {
    credentials_->fail_reads("db_encryption_key",
                             "The name org.freedesktop.secrets was not provided");
    auto key = get_or_create_database_key(db_file());
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(credentials_->writes(), 0u) << "the account in the store is not touched";
    EXPECT_EQ(read_file(key_file()), std::string(kKeyFileMarker) + *key);
    EXPECT_EQ(log_count("Secret Service unavailable"), 1u);
}

// While there is a database or a key file, a failure to read the key is passed on as an error. A
// new key made at that moment could not open the existing data, so nothing may be written to the
// store, the key file or the database.
TEST_F(DatabaseKeyTest, APassingFailureNeverMakesANewKeyWhileDataExists) {
    struct Case {
        const char* name;
        bool database_exists;
        std::string key_file_content;  // empty: no key file
        bool store_fails;
        bool key_file_is_a_folder;
        std::string error;
    } cases[] = {
        {"store locked, database present", true, "", true, false,
         "Failed to retrieve credential: The keyring is locked"},
        {"store locked, unusable key file present", false, "garbage", true, false,
         "Failed to retrieve credential: The keyring is locked"},
        {"key file unreadable, database present", true, "", false, true,
         "Failed to read key file: "},
        {"key file unreadable, nothing else", false, "", false, true, "Failed to read key file: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(key_file().parent_path());
        fs::remove_all(data_dir());
        credentials_->clear_faults();
        // The content only has to be non-empty. The search must stop before anything tries to read
        // it as a database.
        if (c.database_exists) write_file(db_file(), "not empty");
        if (!c.key_file_content.empty()) write_file(key_file(), c.key_file_content);
        // A folder at the key file's path exists but cannot be read as a file. That is a read
        // failure, not an absent key file, and it does not depend on who runs the test.
        if (c.key_file_is_a_folder) fs::create_directories(key_file());
        if (c.store_fails) credentials_->set_locked(true);
        // Compared as a difference, since the store is shared by all cases of the loop.
        auto before_writes = credentials_->writes();

        auto key = get_or_create_database_key(db_file());
        ASSERT_FALSE(key.has_value());
        // Only the beginning is compared, because for the key file more text follows the colon.
        EXPECT_TRUE(key.error().starts_with(c.error)) << key.error();
        EXPECT_EQ(credentials_->writes(), before_writes);
        if (c.database_exists) {
            EXPECT_EQ(read_file(db_file()), "not empty");
        }
        if (!c.key_file_content.empty()) {
            EXPECT_EQ(read_file(key_file()), c.key_file_content);
        }

        // The opening fails with that error instead of touching the database.
        if (c.database_exists) {
            // open_database passes the key error on behind its own prefix, and the file must still
            // have its old bytes afterwards.
            auto db = open_database(db_file());
            ASSERT_FALSE(db.has_value());
            EXPECT_TRUE(db.error().text.starts_with("Invalid parameter name: " + c.error))
                << db.error().text;
            EXPECT_EQ(read_file(db_file()), "not empty");
        }
    }
}

TEST_F(DatabaseKeyTest, AMissingKeyLocationSurfacesThroughACommand) {
    // The forgetful store forces the search to the key file. XDG_DATA_HOME stays set so that the
    // data folder is still found; with XDG_STATE_HOME and HOME gone, only the place for the key
    // file is missing.
    credentials_->set_forgetful(true);
    setenv("XDG_DATA_HOME", (home_->root() / "data").c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    unsetenv("HOME");
    EXPECT_EQ(error("get_snippets"),
              "Invalid parameter name: Could not determine key storage location");
}

// Eight threads open a database that does not exist yet, with no key stored. If two of them made a
// key each, one would key the file with a value that the other then replaced.
TEST_F(DatabaseKeyTest, ConcurrentFirstOpeningsAgreeOnOneKey) {
    std::vector<std::thread> threads;
    std::vector<std::string> keys(8);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        threads.emplace_back([&, i] {
            // Each thread writes only its own slot, and the vector does not grow, so no lock is
            // needed. The slots are read after all threads have been joined.
            auto db = open_database(db_file());
            if (db) keys[i] = "ok";
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& k : keys) EXPECT_EQ(k, "ok");
    // Exactly one write means one thread made the key and the other seven found it.
    EXPECT_EQ(credentials_->writes(), 1u);
    EXPECT_TRUE(readable_with(db_file(), stored_key()).has_value());
}

// Fixture for opening, migrating and resetting the database file. As in the key tests, the
// constructor's call makes the data folder exist.
class DatabaseOpenTest : public StoreTest {
  protected:
    DatabaseOpenTest() { (void)database_path(app_); }
    std::string key() {
        return credentials_->peek("smhhw-stnqq", "db_encryption_key").value_or("");
    }
    // EXPECT instead of ASSERT, because gtest's ASSERT can only be used in functions that return
    // void. After a failure the caller gets an empty connection and its own checks fail as well.
    Connection open_ok() {
        auto db = open_database(db_file());
        EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().text);
        return db ? std::move(*db) : Connection();
    }
    // No key is set on this connection, so SQLite writes an ordinary unencrypted file. The
    // connection ends with this function, before the test opens the file again. An ASSERT that
    // fails inside `fill` leaves only `fill`, not the test.
    void make_plain_database(const std::function<void(Connection&)>& fill) {
        fs::create_directories(data_dir());
        auto db = Connection::open(db_file());
        ASSERT_TRUE(db.has_value());
        fill(*db);
    }
};

TEST_F(DatabaseOpenTest, ANewDatabaseIsEncryptedAndAWrongKeyCannotReadIt) {
    {
        // The block ends this connection before the file's raw bytes are examined.
        auto db = open_ok();
        EXPECT_EQ(count_rows(db, "SELECT count(*) FROM sqlite_master"), 0)
            << "no tables until create_tables";
        ASSERT_TRUE(create_tables(db).has_value());
        ASSERT_TRUE(
            db.execute("INSERT INTO dictionary (word, category) VALUES ('secret word', 'General')")
                .has_value());
    }
    EXPECT_FALSE(has_plain_header(db_file()));
    // The word was stored as plain text in a row, so finding it in the raw bytes would mean that
    // the page was written unencrypted.
    EXPECT_EQ(read_file(db_file()).find("secret word"), std::string::npos);

    auto wrong = readable_with(db_file(), std::string(64, '0'));
    ASSERT_FALSE(wrong.has_value());
    // A wrong key gives the same error as a file that was never a database. Callers cannot tell
    // the two apart from the error alone.
    EXPECT_TRUE(is_not_a_database(wrong.error()));
    EXPECT_EQ(wrong.error().text, "file is not a database");
    auto plain = Connection::open(db_file());
    ASSERT_TRUE(plain.has_value());
    EXPECT_FALSE(check_database_readable(*plain).has_value()) << "nor can anyone without a key";
    EXPECT_TRUE(readable_with(db_file(), key()).has_value());
}

TEST_F(DatabaseOpenTest, TheKeyIsStretchedOnceAndTheFileStaysReadableByPassphrase) {
    {
        auto db = open_ok();
        ASSERT_TRUE(create_tables(db).has_value());
        ASSERT_TRUE(db.execute("INSERT INTO snippets (trigger, output) VALUES ('sig', 'Regards')").has_value());
    }
    // Taken after the database has been made, so only the openings in the loop count. They may
    // cost one derivation between them, not one each.
    auto before = derived_key_computations();
    for (int i = 0; i < 5; ++i) {
        auto db = open_ok();
        EXPECT_EQ(count_rows(db, "SELECT count(*) FROM snippets"), 1);
    }
    EXPECT_LE(derived_key_computations() - before, 1u) << "later openings reuse the stretched key";
    // Another SQLCipher client keying with the passphrase still reads what we wrote.
    EXPECT_TRUE(readable_with(db_file(), key()).has_value());
    // A raw key derived from another passphrase is refused like a wrong passphrase.
    auto other = raw_key_for_file(db_file(), std::string(64, 'f'));
    ASSERT_TRUE(other.has_value());
    auto db = Connection::open(db_file());
    ASSERT_TRUE(db.has_value());
    // The raw key is a literal with single quotes of its own, so it is wrapped in double quotes.
    // The statement itself succeeds even for a wrong key; the refusal comes with the first read
    // below.
    ASSERT_TRUE(db->execute("PRAGMA key = \"" + *other + "\"").has_value());
    auto refused = check_database_readable(*db);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(is_not_a_database(refused.error()));
}

// The set-up makes a new database on a thread of its own; the first page that reads it later, on
// the window's thread, finds the stretched key worked out already.
TEST_F(DatabaseOpenTest, TheSetUpOfANewDatabaseLeavesItsKeyStretchedForLaterOpenings) {
    // The counter is read as a difference, so derivations by earlier tests in the same process do
    // not matter.
    const auto before = derived_key_computations();
    ASSERT_TRUE(initialize_database(app_).has_value());
    EXPECT_EQ(derived_key_computations() - before, 1u);
    // This command opens the database on its own. It must succeed without raising the counter,
    // which the next line checks.
    EXPECT_EQ(ok("get_snippets"), Json::array());
    EXPECT_EQ(derived_key_computations() - before, 1u) << "the page's reading stretched it again";
}

TEST_F(DatabaseOpenTest, SchemaHasTheFourTablesAndThreeIndexesAndIsIdempotent) {
    auto db = open_ok();
    ASSERT_TRUE(create_tables(db).has_value());
    // Run again on purpose: the second call must neither fail nor add anything, which the exact
    // counts below confirm.
    ASSERT_TRUE(create_tables(db).has_value());
    EXPECT_EQ(count_rows(db,
                         "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN "
                         "('dictionary','snippets','history','custom_commands')"),
              4);
    EXPECT_EQ(
        count_rows(
            db,
            "SELECT count(*) FROM sqlite_master WHERE type='index' AND name IN "
            "('idx_dictionary_category','idx_history_created','idx_custom_commands_enabled')"),
        3);
    // SQLite keeps the text of the statement as it was written after the table name. The
    // comparison therefore covers the column order, the defaults and even the indentation, and any
    // change to them in the schema shows up here.
    EXPECT_EQ(read_table_sql(db, "snippets").value_or(""),
              "CREATE TABLE snippets (\n"
              "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
              "            trigger TEXT NOT NULL UNIQUE,\n"
              "            output TEXT NOT NULL,\n"
              "            description TEXT,\n"
              "            created_at DATETIME DEFAULT CURRENT_TIMESTAMP\n"
              "        )");
    auto missing = read_table_sql(db, "nope");
    // A table that does not exist is an error and not an empty text, so callers can tell the two
    // apart.
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text, "Query returned no rows");
}

// Builds a plain database from rows that are hard to copy, puts a stale copy in the way and lets
// one ordinary opening do the migration. The checks then go through the encrypted result row by
// row.
TEST_F(DatabaseOpenTest, ALegacyPlainDatabaseIsMigratedDespiteALeftoverCopy) {
    make_plain_database([](Connection& db) {
        ASSERT_TRUE(create_tables(db).has_value());
        // Each row tests one thing in the copying. Id 9 is inserted and deleted, so the
        // AUTOINCREMENT sequence stands above the largest id left, 3. The bytes ff 41 fe are not
        // valid UTF-8 but are stored as text. The table name holds a space and a quote, so it must
        // be quoted properly, and the blob begins with a zero byte that would cut off a C string.
        for (const char* sql : {
                 "INSERT INTO dictionary (id, word, pronunciation, category) VALUES (3, 'Zonvo', "
                 "'zon vo', 'Names')",
                 "INSERT INTO dictionary (id, word, category) VALUES (9, 'gone', 'x')",
                 "DELETE FROM dictionary WHERE id = 9",
                 "INSERT INTO snippets (id, trigger, output) VALUES (5, 'sig', 'Best')",
                 "INSERT INTO history (raw_text, processed_text, context, duration_ms) VALUES "
                 "(CAST(x'ff41fe' AS TEXT), 'p', NULL, 1.5)",
                 "CREATE TABLE \"odd \"\"name\" (v BLOB)",
                 "INSERT INTO \"odd \"\"name\" VALUES (x'00ff')",
             }) {
            ASSERT_TRUE(db.execute(sql).has_value()) << sql;
        }
    });
    // An earlier attempt that died half-way left a copy with clashing rows.
    {
        // The name the migration uses for its copy. The row in it has the same id 3 as the real
        // one, so a migration that went on with this file would clash or keep 'stale'.
        fs::path copy = data_dir() / "zonvo.db.encrypted";
        auto db = Connection::open(copy);
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE(create_tables(*db).has_value());
        ASSERT_TRUE(
            db->execute("INSERT INTO dictionary (id, word, category) VALUES (3, 'stale', 'x')")
                .has_value());
    }

    {
        auto db = open_ok();
        EXPECT_EQ(count_rows(db,
                             "SELECT count(*) FROM dictionary WHERE id = 3 AND word = 'Zonvo' AND "
                             "pronunciation = 'zon vo' AND category = 'Names'"),
                  1);
        // One row in total: neither the stale word nor the deleted id 9 came along.
        EXPECT_EQ(count_rows(db, "SELECT count(*) FROM dictionary"), 1);
        EXPECT_EQ(count_rows(db, "SELECT count(*) FROM snippets WHERE id = 5 AND output = 'Best'"),
                  1);
        // Checks the type as well as the bytes: a copy that turned the invalid text into a blob,
        // or NULL into an empty string, would fail here.
        EXPECT_EQ(
            count_rows(db,
                       "SELECT count(*) FROM history WHERE raw_text = CAST(x'ff41fe' AS TEXT) AND "
                       "typeof(raw_text) = 'text' AND context IS NULL AND duration_ms = 1.5"),
            1);
        EXPECT_EQ(count_rows(db, "SELECT count(*) FROM \"odd \"\"name\" WHERE v = x'00ff'"), 1);
        EXPECT_EQ(count_rows(db,
                             "SELECT count(*) FROM sqlite_master WHERE type='index' AND "
                             "name = 'idx_history_created'"),
                  1);
        // Row ids are never reused: the sequence goes on above the deleted 9.
        ASSERT_TRUE(
            db.execute("INSERT INTO dictionary (word, category) VALUES ('next', 'x')").has_value());
        // With the sequence carried over, 9 + 1 = 10. Had only the rows been copied, the largest
        // id 3 would give 4.
        EXPECT_EQ(db.last_insert_rowid(), 10);
    }
    EXPECT_FALSE(has_plain_header(db_file()));
    EXPECT_TRUE(readable_with(db_file(), key()).has_value());
    // Neither the backup of the plain file nor the working copy may stay, since the backup would
    // still hold the data unencrypted.
    EXPECT_FALSE(fs::exists(data_dir() / "zonvo.db.backup"));
    EXPECT_FALSE(fs::exists(data_dir() / "zonvo.db.encrypted"));
    EXPECT_EQ(log_count("Successfully migrated database to encrypted format"), 1u);
    // The second opening finds an encrypted file, so the count of migration messages stays at one.
    open_ok();
    EXPECT_EQ(log_count("Successfully migrated database to encrypted format"), 1u);
}

TEST_F(DatabaseOpenTest, APlainDatabaseWithoutTablesIsReplacedQuietly) {
    // Setting user_version makes SQLite write a first page, so the file has a plain header but no
    // tables. There is nothing to carry over, and no migration is reported.
    make_plain_database(
        [](Connection& db) { ASSERT_TRUE(db.execute("PRAGMA user_version = 7").has_value()); });
    ASSERT_TRUE(has_plain_header(db_file()));
    auto db = open_ok();
    ASSERT_TRUE(create_tables(db).has_value());
    db.close();
    EXPECT_FALSE(has_plain_header(db_file()));
    EXPECT_TRUE(readable_with(db_file(), key()).has_value());
    EXPECT_EQ(log_count("Successfully migrated"), 0u);
}

// Migration must not cost access to the data: if a step fails, the opening still succeeds on the
// plain file, the log says so, and a later opening tries again.
TEST_F(DatabaseOpenTest, AFailedMigrationKeepsThePlainDatabaseInUse) {
    make_plain_database([](Connection& db) {
        ASSERT_TRUE(create_tables(db).has_value());
        ASSERT_TRUE(
            db.execute("INSERT INTO snippets (trigger, output) VALUES ('a', 'b')").has_value());
    });
    // The original cannot move to its backup name: a folder with content sits there.
    write_file(data_dir() / "zonvo.db.backup" / "keep", "x");
    {
        auto db = open_ok();
        EXPECT_EQ(count_rows(db, "SELECT count(*) FROM snippets"), 1);
    }
    EXPECT_TRUE(has_plain_header(db_file()));
    EXPECT_EQ(log_count("Failed to migrate legacy database to encrypted format"), 1u);
    // Searched as a fragment, because more text follows the colon on the same line.
    EXPECT_NE(log_since_start().find("Failed to backup original DB: "), std::string::npos);
    EXPECT_EQ(
        log_count("Your data is still accessible but not encrypted. Please backup and recreate."),
        1u);

    // Once the obstacle is gone the next opening migrates.
    fs::remove_all(data_dir() / "zonvo.db.backup");
    auto db = open_ok();
    EXPECT_EQ(count_rows(db, "SELECT count(*) FROM snippets"), 1);
    EXPECT_FALSE(has_plain_header(db_file()));
}

// With a key at hand, a file this key cannot read is moved aside unchanged and a new encrypted
// database takes its place. ANewKeyOnlyWhileNoEncryptedDataExists covers the same kinds of file
// without a key, where nothing may be moved.
TEST_F(DatabaseOpenTest, OnlyAFileTheKeyCannotReadIsSetAsideForANewOne) {
    struct Case {
        const char* name;
        std::string content;  // empty: encrypted with another key
    } cases[] = {
        {"encrypted with another key", ""},
        {"shorter than a header", "SQLite format"},
        {"not a database at all", std::string(8192, 'z')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data_dir());
        fs::create_directories(data_dir());
        // The key exists (an earlier opening made it) but cannot read what is there now.
        (void)open_ok();
        // Only the file goes; the key stays in the store. That is what separates these cases from
        // a missing key.
        fs::remove(db_file());
        std::string original = c.content;
        if (original.empty()) {
            // Builds a valid database under a different key. It is closed before its bytes are
            // read, so that `original` is the finished file.
            auto other = Connection::open(db_file());
            ASSERT_TRUE(other.has_value());
            ASSERT_TRUE(apply_database_key(*other, std::string(64, 'e')).has_value());
            ASSERT_TRUE(create_tables(*other).has_value());
            ASSERT_TRUE(
                other->execute("INSERT INTO snippets (trigger, output) VALUES ('old', 'data')")
                    .has_value());
            other->close();
            original = read_file(db_file());
        } else {
            // "SQLite format" has 13 bytes, fewer than the 16 of SQLite's header string, so that
            // case can be taken neither for a plain database nor for an encrypted one.
            write_file(db_file(), original);
        }
        LogFile::instance().mark();

        auto db = open_ok();
        // The test does not call create_tables here: after a reset the opening itself makes the
        // schema. An ordinary first opening leaves the file without tables, as
        // ANewDatabaseIsEncryptedAndAWrongKeyCannotReadIt shows.
        EXPECT_EQ(count_rows(db,
                             "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN "
                             "('dictionary','snippets','history','custom_commands')"),
                  4);
        EXPECT_EQ(
            count_rows(
                db, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%'"),
            3);
        EXPECT_EQ(count_rows(db, "SELECT count(*) FROM snippets"), 0);
        auto aside = entries_starting_with(data_dir(), "zonvo.db.unreadable-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read_file(aside[0]), original) << "the old file survives unchanged";
        EXPECT_EQ(
            log_count("Database reset: Created new encrypted database (old data was inaccessible)"),
            1u);
        // The main window tells where the old file is kept.
        Json notice = ok("get_data_notice");
        EXPECT_EQ(notice["kind"], "database_set_aside");
        EXPECT_EQ(notice["kept_as"], aside[0].string());
        // Dismissed so that the next case sees its own notice and not this one.
        ok("dismiss_data_notice");
    }
}

// A lock held by another connection passes. It must come back as an error, since treating it like
// an unreadable file would move a good database out of the way.
TEST_F(DatabaseOpenTest, ABusyDatabaseIsReportedNotReset) {
    {
        auto db = open_ok();
        ASSERT_TRUE(create_tables(db).has_value());
        ASSERT_TRUE(
            db.execute("INSERT INTO snippets (trigger, output) VALUES ('keep', 'me')").has_value());
    }
    auto holder = open_ok();
    // An exclusive transaction keeps other connections from reading too, so the opening below
    // fails at its first read.
    ASSERT_TRUE(holder.execute("BEGIN EXCLUSIVE").has_value());

    auto db = open_database(db_file());
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error().text, "database is locked");
    // This distinction decides the outcome: only a "not a database" error may lead to setting the
    // file aside.
    EXPECT_FALSE(is_not_a_database(db.error()));
    EXPECT_TRUE(entries_starting_with(data_dir(), "zonvo.db.unreadable-").empty());

    ASSERT_TRUE(holder.execute("COMMIT").has_value());
    auto after = open_ok();
    EXPECT_EQ(count_rows(after, "SELECT count(*) FROM snippets WHERE trigger = 'keep'"), 1);
}

TEST_F(DatabaseOpenTest, DatabasePathCreatesTheFolderOrSaysWhyNot) {
    auto path = database_path(app_);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, db_file());
    EXPECT_TRUE(fs::is_directory(data_dir()));

    fs::remove_all(data_dir());
    // A regular file at the folder's path makes creating the folder fail with a system error that
    // is the same on each run.
    write_file(data_dir(), "a file where the folder belongs");
    auto blocked = database_path(app_);
    ASSERT_FALSE(blocked.has_value());
    // The system's own text follows, nothing of ours in between.
    EXPECT_EQ(blocked.error(), "Failed to create app data directory: Not a directory");
    // A command reports the same text behind "Invalid path: ", not behind the prefix used for key
    // errors.
    EXPECT_EQ(error("get_history_entries"),
              "Invalid path: Failed to create app data directory: Not a directory");

    // Without either variable there is no base from which to work out the data folder, so the path
    // fails before anything is created.
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    EXPECT_EQ(error("get_snippets"),
              "Invalid path: Failed to get app data directory: unknown path");
}

// A database with one snippet, made with the key the store holds; the key is returned.
std::string make_database_with_data(StoreTest& test, InMemoryCredentialBackend& credentials,
                                    const fs::path& file) {
    // The first opening makes the key and stores it, so the caller need not set one up.
    auto db = open_database(file);
    EXPECT_TRUE(db.has_value());
    if (!db) return "";
    EXPECT_TRUE(create_tables(*db).has_value());
    EXPECT_TRUE(db->execute("INSERT INTO snippets (trigger, output) VALUES ('sig', 'Best, Z.')")
                    .has_value());
    (void)test;
    // An empty result means that the set-up failed. Callers that need the key check for that
    // before they go on.
    return credentials.peek("smhhw-stnqq", "db_encryption_key").value_or("");
}

// A database without its key is left exactly as it is: no new key, no renaming, no writing.
// Putting the old key back and asking for a retry is enough to get at the data again.
TEST_F(DatabaseOpenTest, AMissingKeyNeverReplacesTheDatabaseAndTheKeyCanComeBack) {
    const std::string lost = make_database_with_data(*this, *credentials_, db_file());
    ASSERT_FALSE(lost.empty());
    const std::string before = read_file(db_file());
    ASSERT_TRUE(delete_credential("db_encryption_key").has_value());

    const std::string missing =
        "Invalid parameter name: The database key is missing: " + db_file().string() +
        " holds data, but neither the Secret Service nor the key file has its key";
    // Commands that only read, from different pages of the app, must all stop with the same
    // message, and so must the one that writes.
    for (const char* name : {"get_snippets", "get_dictionary_entries", "export_all_data"}) {
        EXPECT_EQ(error(name), missing) << name;
    }
    EXPECT_EQ(error("add_snippet", {{"snippet", {{"trigger", "x"}, {"output", "y"}}}}), missing);
    EXPECT_EQ(read_file(db_file()), before) << "nothing was written to the database";
    // The dot at the end of the prefix leaves out the database itself and catches any renamed form
    // of it, such as "zonvo.db.unreadable-" or "zonvo.db.kept-".
    EXPECT_TRUE(entries_starting_with(data_dir(), "zonvo.db.").empty()) << "nothing was renamed";
    EXPECT_FALSE(credentials_->peek("smhhw-stnqq", "db_encryption_key").has_value())
        << "no new key was made";
    EXPECT_FALSE(fs::exists(key_file()));

    Json notice = ok("get_data_notice");
    EXPECT_EQ(notice["kind"], "key_missing");
    EXPECT_EQ(notice["database"], db_file().string());
    EXPECT_EQ(notice["kept_as"], nullptr);
    // The notice carries the same reason without the command's prefix, so the prefix is cut off
    // before comparing.
    EXPECT_EQ(notice["reason"], missing.substr(std::string("Invalid parameter name: ").size()));

    // The first way out: the key is restored, and everything is there again.
    credentials_->put("smhhw-stnqq", "db_encryption_key", lost);
    // Null means that the database opened. While it is still blocked the command returns the
    // notice instead, as the test with the open unlock prompt shows.
    EXPECT_EQ(ok("retry_database"), nullptr);
    EXPECT_EQ(ok("get_snippets").size(), 1u);
    EXPECT_EQ(ok("get_data_notice"), nullptr);
}

// Starting over is a choice the user makes by command. The old file is renamed, not deleted, and
// stays readable with its old key should that turn up.
TEST_F(DatabaseOpenTest, ANewDatabaseKeepsTheOldFileAndSaysWhere) {
    const std::string lost = make_database_with_data(*this, *credentials_, db_file());
    const std::string before = read_file(db_file());
    ASSERT_TRUE(delete_credential("db_encryption_key").has_value());
    (void)error("get_snippets");

    // The second way out.
    Json reply = ok("start_new_database");
    // Stops the test if there is no path, because get<std::string>() throws on a JSON null.
    ASSERT_TRUE(reply["kept_as"].is_string()) << reply.dump();
    const fs::path kept = reply["kept_as"].get<std::string>();
    EXPECT_EQ(kept.parent_path(), data_dir());
    EXPECT_TRUE(kept.filename().string().starts_with("zonvo.db.kept-")) << kept;
    EXPECT_EQ(read_file(kept), before);
    EXPECT_TRUE(readable_with(kept, lost).has_value()) << "the old key still opens the kept file";

    EXPECT_EQ(ok("get_snippets"), Json::array());
    EXPECT_EQ(ok("add_snippet", {{"snippet", {{"trigger", "new"}, {"output", "start"}}}}), 1);
    EXPECT_EQ(ok("get_data_notice"), nullptr);
    const std::string fresh = key();
    EXPECT_TRUE(is_new_key(fresh));
    // The new database must have a key of its own; the lost one was not in the store to be used
    // again.
    EXPECT_NE(fresh, lost);
}

// With no key stored, the content of the file decides. If there is none, a key may be made.
// Anything else, even bytes that look like rubbish, could be encrypted data whose key is lost, so
// the file is kept and the user is told.
TEST_F(DatabaseOpenTest, ANewKeyOnlyWhileNoEncryptedDataExists) {
    struct Case {
        const char* name;
        std::string content;
        bool new_key;
    } cases[] = {
        {"no file", "", true},
        {"an empty file", "-", true},
        {"a file that is not a database", std::string(8192, 'z'), false},
        {"shorter than a header", "SQLite format", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data_dir());
        fs::create_directories(data_dir());
        credentials_->clear_faults();
        (void)delete_credential("db_encryption_key");
        // Empty content already means "no file", so "-" stands for a file that exists with zero
        // bytes.
        if (!c.content.empty()) write_file(db_file(), c.content == "-" ? "" : c.content);
        auto db = open_database(db_file());
        EXPECT_EQ(db.has_value(), c.new_key) << (db ? "" : db.error().text);
        // A key must be stored exactly when the opening succeeded. A refused opening that left a
        // new key behind would make the next search find a key that does not fit the file.
        EXPECT_EQ(!key().empty(), c.new_key);
        if (!c.new_key) {
            EXPECT_EQ(read_file(db_file()), c.content);
            EXPECT_EQ(ok("get_data_notice")["kind"], "key_missing");
        }
    }
}

// A file damaged where the key is checked (its first page) or cut short is set aside for a new
// one, as before; now the main window is told where it went, once, until the user dismisses it.
TEST_F(DatabaseOpenTest, ADamagedFileIsSetAsideAndTheUserIsToldUntilDismissing) {
    // The damages hit different places. Bytes 100 to 299 lie in the first page. Cutting at half
    // the size plus 100 ends inside a page: ten pages of 4096 are 40960 bytes, cut to 20580, which
    // is five pages and 100 bytes. The last case overwrites bytes 100 to 299 of the final page and
    // leaves the first one intact.
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"a damaged first page",
         [](std::string& b) { b.replace(100, 200, std::string(200, 'x')); }},
        {"a file cut within its first page", [](std::string& b) { b.resize(1000); }},
        {"a file cut short after its first page",
         [](std::string& b) { b.resize(b.size() / 2 + 100); }},
        // Found only by reading every page, which each start does once.
        {"a damaged page further in",
         [](std::string& b) { b.replace(b.size() - 4096 + 100, 200, std::string(200, 'x')); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data_dir());
        (void)database_path(app_);
        make_database_with_data(*this, *credentials_, db_file());
        {
            // Enough rows for more than one page.
            auto db = open_ok();
            // One transaction for all 200 rows saves a commit to disk for each of them.
            ASSERT_TRUE(db.execute("BEGIN").has_value());
            // Each row holds more than 100 bytes of text, so 200 rows make over 20000 bytes and
            // need at least five pages of 4096.
            for (int i = 0; i < 200; ++i) {
                ASSERT_TRUE(db.execute("INSERT INTO history (raw_text, processed_text) VALUES ('" +
                                       std::string(100, 'r') + std::to_string(i) + "', 'p')")
                                .has_value());
            }
            ASSERT_TRUE(db.execute("COMMIT").has_value());
        }
        std::string bytes = read_file(db_file());
        c.damage(bytes);
        write_file(db_file(), bytes);

        // The next start.
        LogFile::instance().mark();
        // The start of the app and not a plain open_database, since reading every page belongs to
        // the start. A damaged last page would otherwise get past the check of the first.
        auto started = initialize_database(app_);
        ASSERT_TRUE(started.has_value()) << started.error().text;
        EXPECT_EQ(ok("get_snippets"), Json::array()) << "a new empty database took its place";
        auto aside = entries_starting_with(data_dir(), "zonvo.db.unreadable-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read_file(aside[0]), bytes) << "the damaged file is kept as it was";
        Json notice = ok("get_data_notice");
        EXPECT_EQ(notice["kind"], "database_set_aside");
        EXPECT_EQ(notice["database"], db_file().string());
        EXPECT_EQ(notice["kept_as"], aside[0].string());
        // Which text appears depends on where the damage is met: an unreadable first page looks
        // like no database at all, a later one like a malformed image.
        EXPECT_TRUE(notice["reason"] == "file is not a database" ||
                    notice["reason"].get<std::string>().starts_with("database disk image"))
            << notice["reason"];
        // Told again after a restart, until dismissed.
        EXPECT_EQ(current_data_notice(db_file())->kept_as, aside[0]);
        EXPECT_EQ(ok("dismiss_data_notice"), nullptr);
        EXPECT_EQ(ok("get_data_notice"), nullptr);
        // Opens the database once more to show that a dismissed notice does not come back with the
        // next opening.
        EXPECT_EQ(ok("get_snippets"), Json::array());
        EXPECT_EQ(ok("get_data_notice"), nullptr) << "once";
    }
}

TEST_F(DatabaseKeyTest, ALockedKeyringIsAskedToUnlockOncePerStart) {
    make_database_with_data(*this, *credentials_, db_file());
    const std::string before = read_file(db_file());

    // The user answers the system's prompt.
    credentials_->set_locked(true);
    // The double answers the prompt at once, so the opening that asked goes on and returns the
    // snippet within the same call.
    credentials_->set_unlock_answer(true);
    EXPECT_EQ(ok("get_snippets").size(), 1u);
    EXPECT_EQ(credentials_->unlock_requests(), 1u);
    EXPECT_EQ(ok("get_data_notice"), nullptr);

    // The user dismisses it: the reason reaches the main window, and nobody is asked again.
    allow_keyring_unlock_again();
    // The keyring was unlocked above, so it is locked again. The call before this line lifts the
    // limit of one prompt per start, as if the app had been started anew.
    credentials_->set_locked(true);
    credentials_->set_unlock_answer(false, "The prompt was dismissed");
    const std::string locked =
        "Invalid parameter name: Failed to retrieve credential: The keyring is locked";
    EXPECT_EQ(error("get_snippets"), locked);
    EXPECT_EQ(error("get_dictionary_entries"), locked);
    // One request from the first part and one for both failing commands together: the second
    // command did not ask again.
    EXPECT_EQ(credentials_->unlock_requests(), 2u);
    Json notice = ok("get_data_notice");
    EXPECT_EQ(notice["kind"], "keyring_locked");
    EXPECT_EQ(notice["reason"],
              "The keyring that holds the database key is locked and was not unlocked: The prompt "
              "was dismissed");
    // With the key perhaps in the locked keyring, no new database is started over it.
    EXPECT_EQ(error("start_new_database"), locked);
    EXPECT_EQ(read_file(db_file()), before);
    EXPECT_TRUE(entries_starting_with(data_dir(), "zonvo.db.").empty());

    // "Try again" asks once more.
    credentials_->set_unlock_answer(true);
    EXPECT_EQ(ok("retry_database"), nullptr);
    // A retry after a refusal may ask again, which makes it the third request.
    EXPECT_EQ(credentials_->unlock_requests(), 3u);
    EXPECT_EQ(ok("get_snippets").size(), 1u);
}

// The system's prompt stays open as long as the user likes. Openings wait for the answer only
// briefly, then fail with the main window's reason; "try again" asks no second prompt; the answer,
// when it comes, is what the main window tells.
TEST_F(DatabaseKeyTest, AnOpenUnlockPromptHoldsNoOpeningAndItsAnswerIsTold) {
    make_database_with_data(*this, *credentials_, db_file());
    const std::string waiting =
        "The keyring that holds the database key is locked; the system's prompt to unlock it is "
        "waiting for your answer";

    credentials_->set_locked(true);
    // From here on the prompt stays open until answer_unlock_prompt is called, so the wait for it
    // has to run out by itself.
    credentials_->hold_unlock_prompt();
    EXPECT_EQ(error("get_snippets"), "Invalid parameter name: " + waiting);
    EXPECT_EQ(credentials_->open_prompts(), 1u);
    EXPECT_EQ(error("get_dictionary_entries"), "Invalid parameter name: " + waiting);
    EXPECT_EQ(ok("get_data_notice")["reason"], waiting);
    // Still blocked, so the retry returns the notice instead of null. The count below shows that
    // it joined the open prompt and did not start another.
    EXPECT_EQ(ok("retry_database")["reason"], waiting);
    EXPECT_EQ(credentials_->unlock_requests(), 1u);
    // A first key is never made while the key may still come out of the keyring.
    EXPECT_FALSE(fs::exists(key_file()));

    // The user dismisses it: the main window tells so.
    credentials_->answer_unlock_prompt(false, "The prompt was dismissed");
    const std::string refused =
        "The keyring that holds the database key is locked and was not unlocked: The prompt was "
        "dismissed";
    // The answer is taken in apart from this thread, so the notice changes a moment later and has
    // to be polled for.
    EXPECT_TRUE(eventually([&] { return ok("get_data_notice")["reason"] == refused; }, 30s))
        << ok("get_data_notice");
    // The prompt is over now, so the error is the plain one about the locked keyring. This opening
    // asks nobody; the count of two further down leaves no room for it.
    EXPECT_EQ(error("get_snippets"),
              "Invalid parameter name: Failed to retrieve credential: The keyring is locked");

    // "Try again" opens a new prompt, and this time the user unlocks: the notice goes at once.
    credentials_->hold_unlock_prompt();
    EXPECT_EQ(ok("retry_database")["reason"], waiting);
    EXPECT_EQ(credentials_->unlock_requests(), 2u);
    credentials_->answer_unlock_prompt(true);
    // Only the notice is polled, with no opening or retry in between: the answer alone must make
    // it go away.
    EXPECT_TRUE(eventually([&] { return ok("get_data_notice").is_null(); }, 30s));
    EXPECT_EQ(ok("get_snippets").size(), 1u);
}

// A desktop whose prompt, once dismissed, does not give its caller back: libsecret can keep
// waiting when the dismissal crosses the user's answer.
class PromptThatNeverReturns : public InMemoryCredentialBackend {
  public:
    // Takes no notice of the stop token and leaves only after let_go(). The lock is released while
    // waiting, so the test can still look at the count.
    Status unlock(std::string_view, std::string_view, std::stop_token) override {
        std::unique_lock lock(mutex_);
        ++inside_;
        changed_.notify_all();
        // The condition covers wake-ups without cause and a let_go() that came before the wait
        // began.
        changed_.wait(lock, [&] { return let_go_; });
        --inside_;
        changed_.notify_all();
        return fail("The unlock prompt was dismissed");
    }
    // Waits for an exact number of calls inside unlock(): 1 to know that the prompt is open, 0 to
    // know that it has been left. After 30 seconds it gives up and returns false, so a test fails
    // instead of hanging.
    bool wait_inside(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return inside_ == count; });
    }
    void let_go() {
        std::lock_guard lock(mutex_);
        let_go_ = true;
        changed_.notify_all();
    }

  private:
    // Guards inside_ and let_go_, which the unlocking thread and the test both use. Each change to
    // them is followed by a notify on changed_.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t inside_ = 0;
    bool let_go_ = false;
};

TEST_F(DatabaseKeyTest, TheEndOfTheAppDoesNotWaitForAPromptThatNeverReturns) {
    auto desktop = std::make_shared<PromptThatNeverReturns>();
    desktop->set_locked(true);
    set_credential_backend(desktop);
    ASSERT_TRUE(open_keyring_prompt_first([] {}));
    // Makes sure that the unlock call is really under way; otherwise the stop below might find
    // nothing to wait for and the test would prove nothing.
    ASSERT_TRUE(desktop->wait_inside(1));

    // Has to return while the call is still stuck, because let_go() comes only afterwards. If it
    // waited for the call, the test would hang here.
    stop_keyring_unlock();
    EXPECT_EQ(log_count("[credentials] The keyring's"), 0u) << log_since_start();
    // The abandoned prompt counts as not asked: no answer was given, so none may be recorded.
    EXPECT_EQ(keyring_unlock_state().answer, KeyringAnswer::NotAsked);

    desktop->let_go();
    // Lets the stuck call finish before the test ends, so that it does not run on into the next
    // test.
    ASSERT_TRUE(desktop->wait_inside(0));
}

TEST_F(DatabaseOpenTest, TheDatabaseItsJournalAndItsFolderAreTheUsersAloneWhateverTheUmask) {
    // Under this mask new files would usually get 0644 and new folders 0755, so 0600 and 0700
    // below can only come from modes that are set on purpose.
    const mode_t saved = ::umask(022);
    fs::remove_all(data_dir());
    ASSERT_TRUE(initialize_database(app_).has_value());
    EXPECT_EQ(mode_of(data_dir()), 0700u);
    EXPECT_EQ(mode_of(db_file()), 0600u);
    {
        auto db = open_ok();
        // SQLite's rollback journal exists only while a write is in progress, so its mode is
        // checked between the INSERT and the COMMIT. It holds old pages of the database and must
        // be as private as the file itself.
        ASSERT_TRUE(db.execute("BEGIN IMMEDIATE").has_value());
        ASSERT_TRUE(
            db.execute("INSERT INTO snippets (trigger, output) VALUES ('a', 'b')").has_value());
        fs::path journal = db_file();
        journal += "-journal";
        ASSERT_TRUE(fs::exists(journal));
        EXPECT_EQ(mode_of(journal), 0600u);
        ASSERT_TRUE(db.execute("COMMIT").has_value());
    }
    // Files an earlier version left readable by others are closed at the next opening.
    ASSERT_EQ(::chmod(db_file().c_str(), 0644), 0);
    ASSERT_EQ(::chmod(data_dir().c_str(), 0755), 0);
    // A single ordinary command is enough to narrow both modes again, with no new start of the
    // app.
    EXPECT_EQ(ok("get_snippets").size(), 1u);
    EXPECT_EQ(mode_of(db_file()), 0600u);
    EXPECT_EQ(mode_of(data_dir()), 0700u);
    ::umask(saved);
}

}  // namespace
}  // namespace zonvo::testing
