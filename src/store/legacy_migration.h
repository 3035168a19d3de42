#pragma once
// Turning a plain SQLite database left by an earlier version into an encrypted one in place.
#include <filesystem>
#include <string_view>

#include "store/sqlite_connection.h"

namespace zonvo {

// Whether the file starts with the 16-byte header of a plain SQLite database.
bool has_plain_header(const std::filesystem::path& path);

// Copies every table, row and index into a new file encrypted with `key` and puts it in the plain
// file's place; a plain file without tables is simply removed. Call with the database set-up lock
// held. On failure the plain file is still at `path`.
DbStatus migrate_plaintext_database(const std::filesystem::path& path, std::string_view key);

}  // namespace zonvo
