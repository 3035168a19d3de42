#include "core/folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zonvo {
namespace fs = std::filesystem;

namespace {

Result<fs::path> xdg_base(const char* variable, const char* fallback_below_home) {
    const char* value = std::getenv(variable);
    // The XDG rules ignore relative values.
    if (value && value[0] == '/') return fs::path(value);
    const char* home = std::getenv("HOME");
    // The path service's text for a folder the system cannot give.
    if (!home || home[0] != '/') return fail("unknown path");
    return fs::path(home) / fallback_below_home;
}

// Missing folders above one of ours are made user-only too; existing ones are left as they are.
Status create_private_parents(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return ok();
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        auto parent = create_private_parents(dir.parent_path());
        if (!parent) return parent;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
    return ok();
}

}  // namespace

Result<fs::path> app_data_dir() {
    auto base = xdg_base("XDG_DATA_HOME", ".local/share");
    if (!base) return base;
    return *base / kAppIdentifier;
}

Result<fs::path> local_data_dir() {
    auto base = xdg_base("XDG_STATE_HOME", ".local/state");
    if (!base) return base;
    return *base / kProductName;
}

Result<fs::path> log_dir() {
    auto base = local_data_dir();
    if (!base) return base;
    return *base / "logs";
}

Result<fs::path> user_cache_dir() {
    return xdg_base("XDG_CACHE_HOME", ".cache");
}

Result<fs::path> models_dir() {
    auto base = app_data_dir();
    if (!base) return base;
    return *base / "models";
}

Status ensure_private_dir(const fs::path& dir) {
    if (dir.empty()) return fail("empty path");
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // Ours from an earlier run or another umask: it holds the user's data all the same.
        if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), st.st_mode & 0700) != 0) {
            return fail(std::strerror(errno));
        }
        return ok();
    }
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        auto parent = create_private_parents(dir.parent_path());
        if (!parent) return parent;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
    if (::stat(dir.c_str(), &st) != 0) return fail(std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return fail(std::strerror(ENOTDIR));
    // The mode is filtered by the umask; a folder of ours is the user's alone whatever it is.
    if (::chmod(dir.c_str(), 0700) != 0) return fail(std::strerror(errno));
    return ok();
}

}  // namespace zonvo
