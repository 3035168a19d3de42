#pragma once
// Where the app keeps its files on Linux: settings, database and models under the XDG data folder
// (named by the app identifier); logs and the key file under the XDG state folder, in "Zonvo".
#include <filesystem>

#include "core/result.h"

namespace zonvo {

inline constexpr const char* kAppIdentifier = "com.zonvo.desktop";
inline constexpr const char* kProductName = "Zonvo";

// $XDG_DATA_HOME/com.zonvo.desktop, or ~/.local/share/com.zonvo.desktop.
Result<std::filesystem::path> app_data_dir();
// $XDG_STATE_HOME/Zonvo, or ~/.local/state/Zonvo.
Result<std::filesystem::path> local_data_dir();
Result<std::filesystem::path> log_dir();
// $XDG_CACHE_HOME, or ~/.cache: the user's cache folder, where the windows keep theirs.
Result<std::filesystem::path> user_cache_dir();
Result<std::filesystem::path> models_dir();

// Creates one of our folders and any missing parents, readable by the user only whatever the
// umask; an existing folder of ours is made user-only. Failures carry the system's text.
Status ensure_private_dir(const std::filesystem::path& dir);

}  // namespace zonvo
