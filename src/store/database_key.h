#pragma once
// The database key: found in the credential store, else in the key file, else made anew. The key
// is a passphrase text (64 hexadecimal characters when this program made it).
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "store/keyring_unlock.h"

namespace zonvo {

inline constexpr std::string_view kKeyFileName = ".db_key";
// First line of a key file written by this program; the key follows it. A file of exactly 64
// hexadecimal characters is the older plain form, rewritten with the marker when first read.
inline constexpr std::string_view kKeyFileMarker = "zonvo-database-key-v1\n";

// ".db_key" in the local "Zonvo" folder; nothing when that folder cannot be resolved.
std::optional<std::filesystem::path> key_file_path();

// 32 random bytes as 64 lower-case hexadecimal characters.
Result<std::string> generate_database_key();

// Searches the credential store, then the key file; makes and keeps a new key only when neither
// holds one and `database_file` (the database the key is for) holds no encrypted data. While it
// or a key file exists, a store or file that could not be read fails the call instead of leading
// to a new key. A locked keyring is asked to unlock once per start (keyring_unlock.h); a refusal,
// a prompt still open after kKeyringAnswerWait, or a missing key fails the call and leaves a
// notice for the main window.
Result<std::string> get_or_create_database_key(const std::filesystem::path& database_file);

// How long an opening waits for the user's answer to the keyring's unlock prompt, counted from
// when the prompt was opened; it then fails with the main window's notice while the prompt stays
// open, and every later opening fails at once until the user answers.
inline constexpr std::chrono::milliseconds kKeyringAnswerWait{2000};

// When the database key can only be in a locked keyring and its unlock prompt was not opened yet
// this start, opens the prompt and returns true: `then` runs on the prompt's worker once the user
// answered. Returns false, having asked nothing, otherwise.
bool open_keyring_prompt_first(std::function<void()> then);
// The credential store's error when the keyring that holds the database key is locked.
std::optional<std::string> keyring_lock_error();

// Serialises the steps that must not run twice at once in this process: making the first key,
// migrating a plain database and setting an unreadable one aside.
std::recursive_mutex& database_setup_mutex();

}  // namespace zonvo
