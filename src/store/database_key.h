#pragma once
// The database key: found in the credential store, else in the key file, else made anew. The key
// is a passphrase text (64 hexadecimal characters when this program made it).
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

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
// to a new key. A locked keyring is asked to unlock once per start; a refusal, like a missing key,
// fails the call and leaves a notice for the main window.
Result<std::string> get_or_create_database_key(const std::filesystem::path& database_file);

// Lets the next key search ask again to unlock the keyring (the user chose "try again").
void allow_keyring_unlock_again();
// The credential store's error when the keyring that holds the database key is locked.
std::optional<std::string> keyring_lock_error();

// Serialises the steps that must not run twice at once in this process: making the first key,
// migrating a plain database and setting an unreadable one aside.
std::recursive_mutex& database_setup_mutex();

}  // namespace zonvo
