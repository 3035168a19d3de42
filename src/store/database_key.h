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
// holds one. `database_file` is the database the key is for: while it or a key file exists, a
// store or file that could not be read fails the call instead of leading to a new key.
Result<std::string> get_or_create_database_key(const std::filesystem::path& database_file);

// Serialises the steps that must not run twice at once in this process: making the first key,
// migrating a plain database and setting an unreadable one aside.
std::recursive_mutex& database_setup_mutex();

}  // namespace zonvo
