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
#include "store/credentials.h"
#include "store/file_aside.h"

namespace zonvo {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "zonvo_lib::credentials";
constexpr std::size_t kKeyLength = 64;

enum class KeyFileState { Missing, Key, ReadFailed, InvalidLength, Unusable };

struct KeyFileOutcome {
    KeyFileState state = KeyFileState::Missing;
    std::string key;
    std::string error;
};

struct KeySearch {
    std::optional<std::string> key;
    std::optional<std::string> store_error;
    std::optional<fs::path> file_path;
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
    if (is_plain_hex_key(*content)) {
        log_info(kTarget, "[credentials] Migrating plaintext key to DPAPI-protected storage");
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
    if (text.size() != kKeyLength) return {KeyFileState::InvalidLength, {}, {}};
    return {KeyFileState::Key, std::string(text), {}};
}

KeySearch search_key() {
    KeySearch search;
    auto stored = get_credential(kDatabaseKeyAccount);
    if (stored && *stored) {
        search.key = **stored;
        return search;
    }
    if (!stored) search.store_error = stored.error();
    search.file_path = key_file_path();
    if (!search.file_path) return search;
    std::error_code ec;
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

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    // An entry we cannot even look at may well be there.
    if (ec && ec != std::errc::no_such_file_or_directory) return true;
    return fs::exists(status);
}

}  // namespace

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
    if (auto found = search_key(); found.key) return *found.key;

    // Making a key is rare; search again under the lock so two first openings agree on one key.
    std::lock_guard lock(database_setup_mutex());
    KeySearch search = search_key();
    if (search.key) return *search.key;

    const bool file_found = search.file.state != KeyFileState::Missing;
    const bool passing_failure =
        search.store_error || search.file.state == KeyFileState::ReadFailed;
    if (passing_failure && (file_found || entry_exists(database_file))) {
        // A key may exist where we could not look; a new one would make the database unreadable.
        return fail(search.file.state == KeyFileState::ReadFailed ? search.file.error
                                                                  : *search.store_error);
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
            auto back = get_credential(kDatabaseKeyAccount);
            if (back && *back && **back == *key) return key;
            // The account was empty before our write: a different value there now would win the
            // next search and hide the key we are about to put in the file.
            if (back && *back) (void)delete_credential(kDatabaseKeyAccount);
        }
    }
    log_warn(kTarget, "[credentials] Keychain unreliable, using DPAPI-protected file storage");
    if (auto written = write_key_file(*key, file_found); !written) return fail(written.error());
    return key;
}

}  // namespace zonvo
