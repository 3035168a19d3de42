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
    if (!home || home[0] != '/') {
        return fail(std::string("Failed to resolve ") + variable + ": HOME is not set");
    }
    return fs::path(home) / fallback_below_home;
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

Result<fs::path> models_dir() {
    auto base = app_data_dir();
    if (!base) return base;
    return *base / "models";
}

Status ensure_private_dir(const fs::path& dir) {
    if (dir.empty()) return fail("Failed to create folder: empty path");
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return ok();
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        auto parent = ensure_private_dir(dir.parent_path());
        if (!parent) return parent;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail("Failed to create folder " + dir.string() + ": " + std::strerror(errno));
    }
    return ok();
}

}  // namespace zonvo
