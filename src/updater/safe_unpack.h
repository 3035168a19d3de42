#pragma once
// Unpacking a release package (a gzip-compressed tar archive) into a folder of our own, refusing
// anything that could write outside it or make special files: absolute paths, "..", devices, pipes
// and sockets, and symbolic links that leave the top-level folder holding them at any step, alone
// or through other links of the package. Sizes and entry counts are held to limits while unpacking,
// so a package that would fill the disk stops before it does. Every file and folder is synced to
// disk.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "core/result.h"

namespace zonvo {

enum class ArchiveEntryKind : std::uint8_t { File, Directory, Symlink, Hardlink, Special };

struct ArchiveEntry {
    std::string path;  // as the archive names it
    ArchiveEntryKind kind = ArchiveEntryKind::File;
    std::string link_target;  // symbolic links: as stored; hard links: an archive path
};

// Why the entry may not be unpacked, judged on its own; none when it may.
std::optional<std::string> refuse_archive_entry(const ArchiveEntry& entry);

// The symbolic links of a package: each one's path (without "." parts) and its target as stored.
using ArchiveLinks = std::map<std::string, std::string>;

// Why one of `links` is refused when each is followed through the others (as the system would
// resolve them once unpacked): one that leaves the top-level folder holding it at any step, or that
// goes round in circles. None when every link stays.
std::optional<std::string> refuse_archive_links(const ArchiveLinks& links);

struct UnpackLimits {
    std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max();  // of all files together
    std::uint64_t max_entries = std::numeric_limits<std::uint64_t>::max();
    // Asked between pieces; answering false stops the unpacking (the program is quitting).
    std::function<bool()> keep_going;
};

// Unpacks every entry into `target`, an existing empty folder. Stops at the first refused or
// unreadable entry, or at a limit; what was written by then stays for the caller to remove.
Status unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& target,
                      const UnpackLimits& limits = {});

}  // namespace zonvo
