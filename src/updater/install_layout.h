#pragma once
// Where installed versions live, per user and without root:
//   <root>/versions/<version>/bin/zonvo   every installed version, side by side
//   <root>/current  -> versions/<version> the one the launcher and the desktop entry start
//   <root>/previous -> versions/<version> the one before, for the installer's --rollback
// <root> is $XDG_DATA_HOME/zonvo (~/.local/share/zonvo) for the installer step; the updater
// takes it from where the running program was started.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "updater/safe_unpack.h"

namespace zonvo {

struct InstallLayout {
    std::filesystem::path root;

    std::filesystem::path versions() const { return root / "versions"; }
    std::filesystem::path current() const { return root / "current"; }
    std::filesystem::path previous() const { return root / "previous"; }
    std::filesystem::path version_dir(std::string_view version) const {
        return versions() / std::string(version);
    }
    // What the launcher starts: the program of the version `current` names.
    std::filesystem::path current_program() const { return current() / "bin" / "zonvo"; }
};

// The layout a program at `executable` (its real path) was installed into, or none when it does
// not run from an installed version (a build tree, a copy elsewhere).
std::optional<InstallLayout> installed_layout_of(const std::filesystem::path& executable);

// The version folder a program at `executable` (its real path) runs from, when installed.
std::optional<std::string> installed_version_of(const std::filesystem::path& executable);

// What to start this program by later (start at login): for an installed version the program
// behind `current`, so an update is what starts next time; otherwise the executable itself.
std::filesystem::path launch_path_of(const std::filesystem::path& executable);

// The same for the running program, with the refusal the updater replies when it is not installed.
Result<InstallLayout> own_install_layout();

// Unpacks a verified package into a fresh folder beside the versions, checks that it holds one
// folder "zonvo-<expected_version>" with the program in it, syncs it to disk and renames it into
// place as versions/<expected_version>, replacing a folder of that version that is not `current`.
// A failure, a limit or a stop leaves nothing behind. Returns that folder.
Result<std::filesystem::path> unpack_into_versions(const InstallLayout& layout,
                                                   const std::filesystem::path& package,
                                                   std::string_view expected_version,
                                                   const UnpackLimits& limits = {});

// Points `current` at versions/<version> in one rename, keeping the old target as `previous`
// (unless `keep_previous`, which leaves `previous` as it is).
Status switch_current(const InstallLayout& layout, std::string_view version,
                      bool keep_previous = false);

// Points the link `name` in the root at versions/<version> in one rename.
Status point_link(const InstallLayout& layout, std::string_view name, std::string_view version);

// Writes `text` to the file `name` in the root: a new file, synced, renamed over the old one.
Status replace_root_file(const InstallLayout& layout, std::string_view name, std::string_view text);

// The version a link in the root (`current`, `previous`, `trial`) names, if any.
std::optional<std::string> linked_version(const InstallLayout& layout, std::string_view name);

// Whether `name` is a version as the updater writes folder names (canonical semantic version).
bool is_version_name(std::string_view name);

// The version `current` names, if any.
std::optional<std::string> current_version(const InstallLayout& layout);

}  // namespace zonvo
