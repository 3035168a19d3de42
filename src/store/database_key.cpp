/*
 * Finds the database key or makes one when that cannot hide existing data. A search asks the
 * credential store first and reads the key file only when the store gives no key; its outcome
 * keeps "nothing there" apart from "could not look", and whether a new key may be made rests on
 * that difference. The first search and the wait for the keyring prompt come before the setup
 * lock, then the search is repeated under it before a key is created. A new key goes to the store,
 * or to the key file when the store does not give it back unchanged.
 */
#include "store/database_key.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/folders.h"
#include "core/logging.h"
#include "core/settings_store.h"
#include "platform/secret_service.h"
#include "store/credentials.h"
#include "store/data_notice.h"
#include "store/file_aside.h"
#include "store/legacy_migration.h"

namespace zonvo {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "zonvo_lib::credentials";
constexpr std::size_t kKeyLength = 64;

// ReadFailed means a key may exist behind the error, so it blocks a new key whatever the database
// holds. InvalidLength and Unusable mean the content was read and is no key, so they block one
// only when encrypted data exists.
enum class KeyFileState { Missing, Key, ReadFailed, InvalidLength, Unusable };

struct KeyFileOutcome {
    KeyFileState state = KeyFileState::Missing;
    std::string key;
    std::string error;
};

struct KeySearch {
    std::optional<std::string> key;
    // Set only when the lookup failed; a store that answers without an entry leaves it empty.
    // store_locked is never true without it.
    std::optional<std::string> store_error;
    bool store_locked = false;
    std::optional<fs::path> file_path;
    // Stays Missing when the store already gave the key, so Missing alone does not prove that no
    // file exists.
    KeyFileOutcome file;
};

bool is_plain_hex_key(std::string_view bytes) {
    if (bytes.size() != kKeyLength) return false;
    for (char c : bytes) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// The lead byte gives the sequence length: 0xC3 shifted right by 5 is 6, so two bytes, and the
// next must have 10 as its top bits, as 0xA9 does. A stray continuation byte gets length 0 and
// fails, as does a sequence cut off by the end.
bool is_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xe  ? 3
                          : (c >> 3) == 0x1e ? 4
                                             : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

Result<std::string> read_whole_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    std::string content;
    char buffer[4096];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Closing may change errno, so the read error is saved first.
            int err = errno;
            ::close(fd);
            return fail(std::strerror(err));
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

Status write_marked_key_file(const fs::path& path, std::string_view key) {
    std::string bytes(kKeyFileMarker);
    bytes += key;
    return write_file_atomically(path, bytes);
}

KeyFileOutcome read_key_file(const fs::path& path) {
    auto content = read_whole_file(path);
    if (!content)
        return {KeyFileState::ReadFailed, {}, "Failed to read key file: " + content.error()};
    // The marker has characters outside the hexadecimal set, so a marked file never matches this
    // test; with its key it is 22 + 64 = 86 bytes long.
    if (is_plain_hex_key(*content)) {
        log_info(kTarget, "[credentials] Rewriting the plain key file in the current form");
        std::lock_guard lock(database_setup_mutex());
        if (auto rewritten = write_marked_key_file(path, *content); !rewritten) {
            // The key itself was read; a failed rewrite only leaves the older form for next time.
            log_warn(kTarget, "[credentials] Failed to migrate key file, keeping the plain form",
                     {log_display("error", "Failed to migrate key: " + rewritten.error())});
        }
        return {KeyFileState::Key, *content, {}};
    }
    std::string_view text(*content);
    if (!text.starts_with(kKeyFileMarker)) {
        return {
            KeyFileState::Unusable, {}, "Failed to read key file: the content is not a key file"};
    }
    text.remove_prefix(kKeyFileMarker.size());
    if (!is_utf8(text))
        return {KeyFileState::Unusable, {}, "Invalid key encoding: the key is not UTF-8 text"};
    // Counted in bytes after the marker, so a newline behind the key makes 65 and gives
    // InvalidLength.
    if (text.size() != kKeyLength) return {KeyFileState::InvalidLength, {}, {}};
    return {KeyFileState::Key, std::string(text), {}};
}

// Stops at the first source that has a key: a store entry hides the key file, which is then not
// even opened. A store error does not end the search, since the file may still hold the key.
KeySearch search_key() {
    KeySearch search;
    auto stored = get_credential(kDatabaseKeyAccount);
    if (stored && *stored) {
        search.key = **stored;
        return search;
    }
    if (!stored) {
        search.store_error = stored.error();
        search.store_locked = is_keyring_locked_error(stored.error());
    }
    search.file_path = key_file_path();
    if (!search.file_path) return search;
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling link counts as present and ends
    // as ReadFailed when opening fails, rather than as Missing.
    auto status = fs::symlink_status(*search.file_path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        search.file = {KeyFileState::ReadFailed, {}, "Failed to read key file: " + ec.message()};
        return search;
    }
    if (!fs::exists(status)) return search;
    search.file = read_key_file(*search.file_path);
    if (search.file.state == KeyFileState::Key) search.key = search.file.key;
    return search;
}

Status write_key_file(std::string_view key, bool set_old_file_aside) {
    auto path = key_file_path();
    if (!path) return fail("Could not determine key storage location");
    // The folder may already exist with looser rights (it also holds the logs).
    (void)ensure_private_dir(path->parent_path());
    ::chmod(path->parent_path().c_str(), 0700);
    // Moving the old file comes before the write, which would otherwise put the new key in its
    // place; if the move fails, the call ends with no key written.
    if (set_old_file_aside) {
        auto moved = set_file_aside(*path, "unusable");
        if (!moved) return fail("Failed to save encryption key: " + moved.error());
        log_warn(kTarget, "[credentials] Unusable key file kept under another name",
                 {log_text("path", moved->string())});
    }
    if (auto written = write_marked_key_file(*path, key); !written) {
        return fail("Failed to save encryption key: " + written.error());
    }
    return ok();
}

std::string key_file_fault(const KeySearch& search) {
    if (search.file.state == KeyFileState::InvalidLength) return "the key has the wrong length";
    return search.file.error;
}

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    // An entry we cannot even look at may well be there.
    if (ec && ec != std::errc::no_such_file_or_directory) return true;
    return fs::exists(status);
}

constexpr std::string_view kKeyringLockedReason =
    "The keyring that holds the database key is locked";

std::string keyring_waiting_reason() {
    return std::string(kKeyringLockedReason) +
           "; the system's prompt to unlock it is waiting for your answer";
}

std::string keyring_refused_reason(std::string_view refusal) {
    return std::string(kKeyringLockedReason) + " and was not unlocked: " + std::string(refusal);
}

// What the main window tells of the keyring follows the user's answer to the prompt.
void tell_keyring_answer(const KeyringUnlock& answer) {
    if (answer.answer == KeyringAnswer::Unlocked) {
        forget_keyring_notice();
    } else {
        retell_keyring_notice(keyring_refused_reason(answer.refusal));
    }
}

KeyringUnlock unlock_database_keyring(std::chrono::milliseconds wait,
                                      std::function<void()> then = {}) {
    // The notice is updated before `then` runs, so the continuation starts with the main window's
    // text already matching the answer.
    return unlock_keyring(wait, [then = std::move(then)](const KeyringUnlock& answer) {
        tell_keyring_answer(answer);
        if (then) then();
    });
}

// Whether a database file holds data that only its key can read: a new key would hide it. An
// empty file and a plain (never encrypted) one do not need the old key.
bool holds_encrypted_data(const fs::path& database) {
    std::error_code ec;
    // This fails for a missing file as well as for one that cannot be examined; entry_exists tells
    // them apart, giving false for the first and true for the second.
    auto size = fs::file_size(database, ec);
    if (ec) return entry_exists(database);
    return size > 0 && !has_plain_header(database);
}

}  // namespace

bool open_keyring_prompt_first(std::function<void()> then) {
    KeySearch search = search_key();
    if (search.key || !search.store_locked) return false;
    if (keyring_unlock_state().answer != KeyringAnswer::NotAsked) return false;
    // A wait of 0 ms keeps the caller from blocking on the user's answer.
    return unlock_database_keyring(std::chrono::milliseconds(0), std::move(then)).asked_now;
}

std::optional<std::string> keyring_lock_error() {
    auto stored = get_credential(kDatabaseKeyAccount);
    if (!stored && is_keyring_locked_error(stored.error())) return stored.error();
    return std::nullopt;
}

// Recursive because get_or_create_database_key holds it during its second search, and
// read_key_file locks it again there when it rewrites a plain key file.
std::recursive_mutex& database_setup_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

std::optional<fs::path> key_file_path() {
    auto dir = local_data_dir();
    if (!dir) return std::nullopt;
    return *dir / kKeyFileName;
}

Result<std::string> generate_database_key() {
    unsigned char bytes[32];
    std::size_t done = 0;
    while (done < sizeof bytes) {
        // getrandom may return fewer bytes than asked, so each turn fills the rest: after 20 of 32
        // bytes, the next call asks for 12 at offset 20.
        ssize_t n = ::getrandom(bytes + done, sizeof bytes - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::string("Failed to generate database key: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    key.reserve(kKeyLength);
    for (unsigned char b : bytes) {
        key += kHex[b >> 4];
        key += kHex[b & 0xf];
    }
    return key;
}

Result<std::string> get_or_create_database_key(const fs::path& database_file) {
    // This search and the wait below come before the setup lock is taken, so an open prompt does
    // not stall other setup steps for two seconds.
    KeySearch found = search_key();
    if (found.key) return *found.key;
    if (found.store_locked) {
        // The prompt runs on a worker of its own; an opening waits for the answer only briefly.
        auto unlock = unlock_database_keyring(kKeyringAnswerWait);
        if (unlock.answer == KeyringAnswer::Unlocked) {
            found = search_key();
            if (found.key) return *found.key;
        }
    }

    // Making a key is rare; search again under the lock so two first openings agree on one key.
    std::lock_guard lock(database_setup_mutex());
    KeySearch search = search_key();
    if (search.key) return *search.key;

    std::optional<std::string> refusal;
    if (search.store_locked) {
        // While the user may still unlock the keyring, no key is made: it may well be there.
        auto unlock = keyring_unlock_state();
        if (unlock.answer == KeyringAnswer::Waiting) {
            const std::string reason = keyring_waiting_reason();
            note_database_unopenable(DataNoticeKind::KeyringLocked, database_file, reason);
            return fail(reason);
        }
        if (unlock.answer == KeyringAnswer::Refused) refusal = unlock.refusal;
    }

    const bool file_found = search.file.state != KeyFileState::Missing;
    const bool passing_failure =
        search.store_error || search.file.state == KeyFileState::ReadFailed;
    // With neither a key file nor a database, a store error is let through, because no data
    // depends on a key out of sight; the new key then goes to the key file. This also holds after
    // a refused unlock.
    if (passing_failure && (file_found || entry_exists(database_file))) {
        // A key may exist where we could not look; a new one would make the database unreadable.
        const std::string error =
            search.file.state == KeyFileState::ReadFailed ? search.file.error : *search.store_error;
        // A key file that failed to read is reported ahead of a locked keyring when both happen.
        if (search.store_locked && search.file.state != KeyFileState::ReadFailed) {
            note_database_unopenable(
                DataNoticeKind::KeyringLocked, database_file,
                refusal ? keyring_refused_reason(*refusal) : std::string(kKeyringLockedReason));
        } else {
            note_database_unopenable(DataNoticeKind::KeyUnavailable, database_file,
                                     "The database key cannot be read: " + error);
        }
        return fail(error);
    }
    // Reached only if both places could be read, or if neither a key file nor a database exists.
    if (holds_encrypted_data(database_file)) {
        // The rule: a new key only while neither a database nor a key exists.
        std::string reason = "The database key is missing: " + database_file.string() +
                             " holds data, but neither the Secret Service nor the key file has "
                             "its key";
        if (file_found) reason += " (the key file cannot be used: " + key_file_fault(search) + ")";
        note_database_unopenable(DataNoticeKind::KeyMissing, database_file, reason);
        return fail(reason);
    }
    if (search.file.state == KeyFileState::InvalidLength) {
        log_warn(kTarget, "[credentials] Key file has invalid length, regenerating");
    } else if (search.file.state == KeyFileState::Unusable) {
        log_warn(kTarget, "[credentials] Failed to read key file, regenerating",
                 {log_display("error", search.file.error)});
    }

    auto key = generate_database_key();
    if (!key) return key;

    if (!search.store_error) {
        if (set_credential(kDatabaseKeyAccount, *key)) {
            // A write reported as successful counts only once the same key is read back; otherwise
            // the next start could find no key for a database made with this one.
            auto back = get_credential(kDatabaseKeyAccount);
            if (back && *back && **back == *key) return key;
            // The account was empty before our write: a different value there now would win the
            // next search and hide the key we are about to put in the file.
            if (back && *back) (void)delete_credential(kDatabaseKeyAccount);
        }
    }
    log_warn(kTarget,
             "[credentials] Secret Service unavailable, keeping the database key in the user-only "
             "key file");
    // A file found at this point was read but holds no key, so it is moved aside rather than
    // overwritten.
    if (auto written = write_key_file(*key, file_found); !written) return fail(written.error());
    return key;
}

}  // namespace zonvo
