/*
 * Manages an installation whose versions lie side by side under "versions", with links in the root
 * that choose among them. An update first calls unpack_into_versions, which checks a package in a
 * staging folder and renames it into place, then switch_current, which refuses a version that has
 * no folder. Links and root files are replaced by renaming a finished temporary over the old
 * entry. The remaining functions work backwards from an executable's path or a link to the layout
 * and version.
 */
#include "updater/install_layout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "updater/safe_unpack.h"
#include "updater/semantic_version.h"

namespace zonvo {

namespace fs = std::filesystem;

namespace {

// Ten characters from 0-9 and a-z, so that temporary names are unlikely to collide with leftovers
// or with another process.
std::string random_suffix() {
    std::random_device rd;
    std::uniform_int_distribution<unsigned> digit(0, 35);
    std::string out;
    for (int i = 0; i < 10; ++i) {
        unsigned d = digit(rd);
        out += static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10));
    }
    return out;
}

// A rename is recorded in the directory, so the directory itself needs an fsync before the change
// can be expected to survive a power loss.
Status sync_dir(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail("Failed to sync " + dir.string() + ": " + std::strerror(errno));
    int r = ::fsync(fd);
    ::close(fd);
    if (r != 0) return fail("Failed to sync " + dir.string() + ": " + std::strerror(errno));
    return ok();
}

// A link in `dir` named `name`, made under a temporary name and renamed over the old one, so a
// reader sees either the old target or the new one, never no link.
Status replace_link(const fs::path& dir, const std::string& name, const fs::path& target) {
    // In the same directory as the final name, because rename replaces an entry atomically only
    // within one file system.
    fs::path temporary = dir / ("." + name + ".new-" + random_suffix());
    std::error_code ec;
    fs::create_symlink(target, temporary, ec);
    if (ec) return fail("Failed to switch " + name + ": " + ec.message());
    fs::rename(temporary, dir / name, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return fail("Failed to switch " + name + ": " + ec.message());
    }
    return ok();
}

}  // namespace

// The name must parse and also be spelled exactly as the parsed version prints. These names become
// folder names and link targets, so each version may have only one spelling.
bool is_version_name(std::string_view name) {
    auto v = parse_semantic_version(name);
    return v && v->text() == name;
}

// Does not check that the version's folder exists and does not sync the root, whereas
// switch_current does both.
Status point_link(const InstallLayout& layout, std::string_view name, std::string_view version) {
    if (!is_version_name(version))
        return fail("Cannot point " + std::string(name) + " at \"" + std::string(version) +
                    "\": not a version");
    return replace_link(layout.root, std::string(name),
                        fs::path("versions") / std::string(version));
}

// Readers see the old text or the complete new one. The order matters: write, fsync, rename, then
// sync the directory. Renaming before the fsync could leave the final name on incomplete contents
// after a crash.
Status replace_root_file(const InstallLayout& layout, std::string_view name,
                         std::string_view text) {
    fs::path temporary = layout.root / ("." + std::string(name) + ".new-" + random_suffix());
    fs::path final_path = layout.root / std::string(name);
    // O_EXCL makes an existing entry of that name an error instead of writing into it, and mode
    // 0600 keeps the file to its owner.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail("Failed to write " + final_path.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    int error = 0;
    // write may accept only part of the text, so the loop continues from `done`, and a call
    // interrupted by a signal is repeated.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The first error is saved at once, since the close and unlink that follow can overwrite
    // errno.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), final_path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return fail("Failed to write " + final_path.string() + ": " + std::strerror(error));
    }
    // A failure here comes after the rename, so the new text is already in place.
    return sync_dir(layout.root);
}

// Takes only the last part of the link's target and does not check that the target exists. A
// missing link and a target not named after a version both give nothing.
std::optional<std::string> linked_version(const InstallLayout& layout, std::string_view name) {
    std::error_code ec;
    fs::path target = fs::read_symlink(layout.root / std::string(name), ec);
    if (ec) return std::nullopt;
    std::string version = target.filename().string();
    if (!is_version_name(version)) return std::nullopt;
    return version;
}

// For /opt/z/versions/1.2.0/bin/zonvo the root is /opt/z. The check is on the path's shape, a
// valid version name and the presence of the current link; that link may point at a different
// version.
std::optional<InstallLayout> installed_layout_of(const fs::path& executable) {
    // <root>/versions/<version>/bin/zonvo
    fs::path bin = executable.parent_path();
    fs::path version = bin.parent_path();
    fs::path versions = version.parent_path();
    if (executable.filename() != "zonvo" || bin.filename() != "bin" ||
        versions.filename() != "versions") {
        return std::nullopt;
    }
    if (!is_version_name(version.filename().string())) return std::nullopt;
    InstallLayout layout{versions.parent_path()};
    std::error_code ec;
    if (!fs::is_symlink(layout.current(), ec)) return std::nullopt;
    return layout;
}

// Read from the executable's own path, not from the current link, so a running program still gets
// its own version after a switch.
std::optional<std::string> installed_version_of(const fs::path& executable) {
    if (!installed_layout_of(executable)) return std::nullopt;
    return executable.parent_path().parent_path().filename().string();
}

fs::path launch_path_of(const fs::path& executable) {
    if (auto layout = installed_layout_of(executable)) return layout->current_program();
    return executable;
}

Result<InstallLayout> own_install_layout() {
    std::error_code ec;
    // Linux gives the resolved path of the running file here, so a start through the current link
    // still shows the versions folder.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fail("Cannot install updates: the program's own path is unknown (" + ec.message() +
                    ")");
    if (auto layout = installed_layout_of(self)) return *layout;
    return fail(
        "Cannot install updates: this copy of Zonvo was not installed by its installer (it runs "
        "from " +
        self.string() + ")");
}

std::optional<std::string> current_version(const InstallLayout& layout) {
    return linked_version(layout, "current");
}

// On success the version's folder is in place but not yet current. The checks on the package run
// inside staging, so a refused package leaves nothing under a version name.
Result<fs::path> unpack_into_versions(const InstallLayout& layout, const fs::path& package,
                                      std::string_view expected_version,
                                      const UnpackLimits& limits) {
    if (!is_version_name(expected_version)) {
        return fail("Cannot install version \"" + std::string(expected_version) +
                    "\": not a version");
    }
    std::error_code ec;
    fs::create_directories(layout.versions(), ec);
    if (ec) return fail("Failed to create " + layout.versions().string() + ": " + ec.message());
    fs::path final_dir = layout.version_dir(expected_version);
    // symlink_status does not follow links, so a dangling link of that name also counts as
    // present.
    if (fs::exists(fs::symlink_status(final_dir, ec))) {
        // The folder that current points at is in use and must not be moved away.
        if (current_version(layout) == expected_version) {
            return fail("Version " + std::string(expected_version) + " is already installed in " +
                        final_dir.string());
        }
        // A folder of a version that never became current (an update cut short after unpacking)
        // is set aside under a staging name, which the next start clears if we do not.
        fs::path aside = layout.versions() / (".incoming-" + random_suffix());
        // Renamed before it is deleted, because remove_all takes many steps and an interruption
        // would leave a half-empty folder under the version's name.
        fs::rename(final_dir, aside, ec);
        if (ec) return fail("Failed to replace " + final_dir.string() + ": " + ec.message());
        fs::remove_all(aside, ec);
    }

    // Beside the versions, on the same file system, so the last step is one rename.
    fs::path staging = layout.versions() / (".incoming-" + random_suffix());
    fs::create_directory(staging, ec);
    if (ec) return fail("Failed to create " + staging.string() + ": " + ec.message());
    // Uses an error code of its own, so that `ec` still holds the rename's error when the message
    // is built after the cleanup.
    auto cleanup = [&] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };

    if (auto s = unpack_archive(package, staging, limits); !s) {
        cleanup();
        return fail(s.error());
    }
    std::string top = "zonvo-" + std::string(expected_version);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(staging, ec))
        names.push_back(entry.path().filename().string());
    fs::path unpacked = staging / top;
    // For version 1.2.0 the only entry must be a real folder "zonvo-1.2.0"; an extra file beside
    // it or a link in its place is refused.
    if (ec || names.size() != 1 || names[0] != top ||
        !fs::is_directory(fs::symlink_status(unpacked, ec))) {
        cleanup();
        return fail("Refusing the package: it must hold exactly one folder \"" + top + "\"");
    }
    fs::path program = unpacked / "bin" / "zonvo";
    // The link itself is examined, not its target, so a bin/zonvo that is a symbolic link is
    // refused too.
    auto program_status = fs::symlink_status(program, ec);
    if (ec || !fs::is_regular_file(program_status) ||
        (program_status.permissions() & fs::perms::owner_exec) == fs::perms::none) {
        cleanup();
        return fail("Refusing the package: it has no program bin/zonvo");
    }
    // The version's folder appears whole or not at all, as everything was unpacked and checked
    // beforehand.
    fs::rename(unpacked, final_dir, ec);
    if (ec) {
        cleanup();
        return fail("Failed to move version " + std::string(expected_version) +
                    " into place: " + ec.message());
    }
    // Staging is empty after the move, and only the folder itself is left to remove.
    cleanup();
    if (auto s = sync_dir(layout.versions()); !s) return fail(s.error());
    return final_dir;
}

// Going from 1.2.0 to 1.3.0 makes previous point at 1.2.0, unless keep_previous leaves that link
// as it was.
Status switch_current(const InstallLayout& layout, std::string_view version, bool keep_previous) {
    if (!is_version_name(version))
        return fail("Cannot switch to \"" + std::string(version) + "\": not a version");
    std::error_code ec;
    if (!fs::is_directory(layout.version_dir(version), ec)) {
        return fail("Cannot switch to version " + std::string(version) + ": it is not installed");
    }
    // Read before the switch, because afterwards the link names the new version.
    auto old = current_version(layout);
    // Relative targets keep the whole installation movable.
    if (auto s = replace_link(layout.root, "current", fs::path("versions") / std::string(version));
        !s)
        return s;
    // previous moves only once current has been switched; if this step fails, the new version is
    // already current. Switching to the version already in use leaves previous alone, so it does
    // not end up equal to current.
    if (old && *old != version && !keep_previous) {
        if (auto s = replace_link(layout.root, "previous", fs::path("versions") / *old); !s)
            return s;
    }
    return sync_dir(layout.root);
}

}  // namespace zonvo
