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

// What to start this program by later (start at login): for an installed version the program
// behind `current`, so an update is what starts next time; otherwise the executable itself.
std::filesystem::path launch_path_of(const std::filesystem::path& executable);

// The same for the running program, with the refusal the updater replies when it is not installed.
Result<InstallLayout> own_install_layout();

// Unpacks a verified package into a fresh folder beside the versions, checks that it holds one
// folder "zonvo-<expected_version>" with the program in it, syncs it to disk and renames it into
// place as versions/<expected_version>. A failure leaves nothing behind. Returns that folder.
Result<std::filesystem::path> unpack_into_versions(const InstallLayout& layout,
                                                   const std::filesystem::path& package,
                                                   std::string_view expected_version);

// Points `current` at versions/<version> in one rename, keeping the old target as `previous`.
Status switch_current(const InstallLayout& layout, std::string_view version);

// The version `current` names, if any.
std::optional<std::string> current_version(const InstallLayout& layout);

}  // namespace zonvo
