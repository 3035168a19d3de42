#pragma once
// SQLCipher stretches the text passphrase with PBKDF2 (256,000 rounds) on every opening, which
// costs a few hundred milliseconds, and the store opens a connection for every operation. The
// stretched key depends only on the passphrase and the file's salt, so it is worked out once per
// (passphrase, salt) and later openings hand SQLCipher the raw key with that salt: the same
// encryption key, the same file format, without the stretching.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zonvo {

// The PRAGMA key value for an existing encrypted file: "x'<64 hex key><32 hex salt>'". Nothing
// when the file is missing, too short or a plain SQLite file; the caller then keys by passphrase.
std::optional<std::string> raw_key_for_file(const std::filesystem::path& path, std::string_view passphrase);

// How many times the stretching ran in this process (tests check the cache works).
std::size_t derived_key_computations();

}  // namespace zonvo
