// The credential operations against a real Secret Service (GNOME Keyring in a private D-Bus
// session, started by tests/support/with-keyring.sh).
#include <cstdlib>

#include "eventually.h"
#include "store/credentials.h"
#include "store/data_notice.h"
#include "store/database.h"
#include "store/database_key.h"
#include "store_fixture.h"

namespace zonvo::testing {
namespace {

using namespace std::chrono_literals;

// Stores, reads and deletes credentials in a running keyring, then opens databases whose key is
// kept there. The tests share one keyring session, so an entry written by one is still there for
// the next, and tests that need a fresh database key delete the old one first. The main rule they
// check is that a missing entry and a keyring that cannot be read are different results. An
// existing database must never get a new key in either case, because its content could then no
// longer be opened. Locking the session is final, so that test has to come after the others.
class SecretServiceTest : public ::testing::Test {
  protected:
    SecretServiceTest() {
        set_credential_backend(nullptr);  // the real Secret Service
        LogFile::instance();
        LogFile::instance().mark();
    }
    // Members are built before the constructor's body runs and destroyed after the test, so the
    // temporary home is in place for the log setup and for every path the test asks for.
    TempHome home_;
};

TEST_F(SecretServiceTest, NoEntryIsNotAFailureAndValuesRoundTrip) {
    // The result has two layers: the outer one says whether the keyring could be asked, the inner
    // one whether it had an entry. Here the first holds a value and the second is empty.
    auto absent = get_credential("zonvo_test_absent");
    ASSERT_TRUE(absent.has_value()) << absent.error();
    EXPECT_FALSE(absent->has_value());
    EXPECT_TRUE(delete_credential("zonvo_test_absent").has_value()) << "deleting nothing succeeds";

    // Accented and multi-byte characters and both kinds of quotes have to come back byte for byte.
    const std::string value = "gsk_\u00e9\u20ac value with 'quotes' and \"more\"";
    ASSERT_TRUE(set_credential("groq_api_key", value).has_value());
    // value_or turns a failed read into "no entry". That is fine here, because neither equals the
    // expected text and the check fails in both cases.
    EXPECT_EQ(get_credential("groq_api_key").value_or(std::nullopt), value);
    ASSERT_TRUE(set_credential("groq_api_key", "second").has_value());
    EXPECT_EQ(get_credential("groq_api_key").value_or(std::nullopt), "second");

    ASSERT_TRUE(set_credential("groq_api_key", "").has_value()) << "the empty value deletes";
    auto deleted = get_credential("groq_api_key");
    ASSERT_TRUE(deleted.has_value());
    EXPECT_FALSE(deleted->has_value());
}

TEST_F(SecretServiceTest, AccountsAndServicesAreSeparate) {
    // The backend takes the service name as an argument, while set_credential supplies the
    // application's own. Going to the backend directly lets the test put the same account name
    // under another service.
    SecretServiceBackend backend;
    ASSERT_TRUE(backend.write("another-service", "deepgram_api_key", "theirs").has_value());
    ASSERT_TRUE(set_credential("deepgram_api_key", "ours").has_value());
    EXPECT_EQ(get_credential("deepgram_api_key").value_or(std::nullopt), "ours");
    EXPECT_EQ(backend.read("another-service", "deepgram_api_key").value_or(std::nullopt), "theirs");
    ASSERT_TRUE(delete_credential("deepgram_api_key").has_value());
    // The deletion has to match service and account together; matching the account alone would
    // have removed the other service's entry too.
    EXPECT_EQ(backend.read("another-service", "deepgram_api_key").value_or(std::nullopt), "theirs");
}

TEST_F(SecretServiceTest, TheDatabaseKeyLivesInTheKeyring) {
    // The keyring outlives a single test, so a key left by an earlier one is removed to make the
    // opening below create and store its own.
    ASSERT_TRUE(delete_credential(kDatabaseKeyAccount).has_value());
    HeadlessShell shell;
    App app;
    auto path = database_path(app);
    ASSERT_TRUE(path.has_value());
    {
        // The block closes this connection before the file is opened a second time, so the second
        // opening has to fetch the key again.
        auto db = open_database(*path);
        ASSERT_TRUE(db.has_value()) << db.error().text;
        ASSERT_TRUE(create_tables(*db).has_value());
        ASSERT_TRUE(
            db->execute("INSERT INTO snippets (trigger, output) VALUES ('t', 'o')").has_value());
    }
    auto stored = get_credential(kDatabaseKeyAccount);
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_EQ((*stored)->size(), 64u);
    EXPECT_FALSE(fs::exists(*key_file_path()))
        << "a store that gives the key back needs no key file";
    EXPECT_EQ(LogFile::instance().count("Secret Service unavailable"), 0u);

    auto again = open_database(*path);
    ASSERT_TRUE(again.has_value()) << again.error().text;
    auto stmt = again->prepare("SELECT output FROM snippets");
    ASSERT_TRUE(stmt.has_value());
    // Reading the row back proves that the second opening used the stored key; another key could
    // not decrypt the file.
    ASSERT_TRUE(stmt->step().value_or(false));
    EXPECT_EQ(stmt->get_text(0).value_or(""), "o");
}

TEST_F(SecretServiceTest, AKeyDeletedFromTheKeyringIsReportedAndNeverReplaced) {
    HeadlessShell shell;
    App app;
    auto path = database_path(app);
    ASSERT_TRUE(path.has_value());
    // Both the file and the key are removed, so the next opening starts a new database with a new
    // key. Removing a file that does not exist is no error here.
    fs::remove(*path);
    ASSERT_TRUE(delete_credential(kDatabaseKeyAccount).has_value());
    {
        auto db = open_database(*path);
        ASSERT_TRUE(db.has_value()) << db.error().text;
        ASSERT_TRUE(create_tables(*db).has_value());
        ASSERT_TRUE(
            db->execute("INSERT INTO snippets (trigger, output) VALUES ('t', 'o')").has_value());
    }
    // The key is kept so that it can be put back at the end, once the keyring entry has been
    // deleted behind the application's back.
    const auto key = get_credential(kDatabaseKeyAccount).value_or(std::nullopt);
    ASSERT_TRUE(key.has_value());
    std::ifstream in(*path, std::ios::binary);
    // The whole file is kept in memory for a byte-by-byte comparison after the refused opening.
    const std::string before((std::istreambuf_iterator<char>(in)), {});

    // As `secret-tool clear` or a keyring reset would.
    ASSERT_EQ(std::system("secret-tool clear service smhhw-stnqq account db_encryption_key"), 0);
    // The file exists but its key is gone. The opening has to fail here, since a newly made key
    // could not read the old content and would hide the real cause.
    auto db = open_database(*path);
    ASSERT_FALSE(db.has_value());
    EXPECT_TRUE(
        db.error().text.starts_with("Invalid parameter name: The database key is missing: "))
        << db.error().text;
    std::ifstream again(*path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), before);
    EXPECT_FALSE(get_credential(kDatabaseKeyAccount).value_or(std::nullopt).has_value())
        << "no new key took the old one's place";
    auto notice = current_data_notice(*path);
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->kind, DataNoticeKind::KeyMissing);

    // Restored from a backup of the keyring, the key opens everything again.
    ASSERT_TRUE(set_credential(kDatabaseKeyAccount, *key).has_value());
    ASSERT_TRUE(open_database(*path).has_value());
}

// Runs last: a locked keyring cannot be unlocked again without a prompt.
TEST_F(SecretServiceTest, ZZ_ALockedKeyringIsAFailureNeverNoEntry) {
    // This entry is written while the keyring is still open, so the failed read below can only
    // come from the lock and not from a missing entry.
    ASSERT_TRUE(set_credential("groq_api_key", "gsk_before_the_lock_000").has_value());
    HeadlessShell shell;
    App app;
    auto path = database_path(app);
    ASSERT_TRUE(path.has_value());
    {
        auto db = open_database(*path);
        ASSERT_TRUE(db.has_value()) << db.error().text;
        // The database and its key must exist before the lock, because the later checks are about
        // an existing file whose key cannot be read.
        ASSERT_TRUE(create_tables(*db).has_value());
    }
    auto key_before = get_credential(kDatabaseKeyAccount);
    ASSERT_TRUE(key_before.has_value() && key_before->has_value());

    // The Lock call goes straight to the service over D-Bus, outside the application. system()
    // returns 0 only if the command succeeded, so the test stops if the keyring was not reached.
    ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                          "/org/freedesktop/secrets "
                          "org.freedesktop.Secret.Service.Lock "
                          "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null"),
              0);

    // Reading, storing and deleting each report their own failed action followed by the same
    // reason. The read must not answer "no entry", which would look like a credential that was
    // never set.
    auto locked = get_credential("groq_api_key");
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error(), "Failed to retrieve credential: The keyring is locked");
    auto write = set_credential("deepgram_api_key", std::string(24, 'd'));
    ASSERT_FALSE(write.has_value());
    EXPECT_EQ(write.error(), "Failed to store credential: The keyring is locked");
    auto remove = delete_credential("groq_api_key");
    ASSERT_FALSE(remove.has_value());
    EXPECT_EQ(remove.error(), "Failed to delete credential: The keyring is locked");

    // The database exists, so no new key is made while the keyring cannot be read. The keyring
    // is asked to unlock; here nobody can answer the prompt, and the main window is told why.
    allow_keyring_unlock_again();
    // This opening sets off the unlock request. Its result is not checked, because it may return
    // before the prompt has been answered.
    auto db = open_database(*path);
    // Without a display the prompt fails on its own; on a busy machine that may outlast the
    // opening's short wait for the answer.
    ASSERT_TRUE(
        eventually([] { return keyring_unlock_state().answer == KeyringAnswer::Refused; }, 60s));
    // By now the refusal is recorded, so this opening has a settled outcome and its error text can
    // be compared exactly.
    db = open_database(*path);
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error().text,
              "Invalid parameter name: Failed to retrieve credential: The keyring is locked");
    EXPECT_FALSE(fs::exists(*key_file_path()));
    // Two openings were made but only one request is logged: after a refusal the user is not asked
    // again by the next opening.
    EXPECT_EQ(LogFile::instance().count("asking the user to unlock it"), 1u);
    auto notice = current_data_notice(*path);
    ASSERT_TRUE(notice.has_value());
    // The notice must tell a locked keyring from a deleted key, which is reported as KeyMissing:
    // here the key still exists and can be read again once the keyring is unlocked.
    EXPECT_EQ(notice->kind, DataNoticeKind::KeyringLocked);
    EXPECT_TRUE(notice->reason.starts_with(
        "The keyring that holds the database key is locked and was not unlocked"))
        << notice->reason;
}

}  // namespace
}  // namespace zonvo::testing
