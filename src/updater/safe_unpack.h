#pragma once
// Unpacking a release package (a gzip-compressed tar archive) into a folder of our own, refusing
// anything that could write outside it or make special files: absolute paths, "..", links whose
// target leaves the folder, devices, pipes and sockets. Every file and folder is synced to disk.
#include <cstdint>
#include <filesystem>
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

// Why the entry may not be unpacked; none when it may.
std::optional<std::string> refuse_archive_entry(const ArchiveEntry& entry);

// Unpacks every entry into `target`, an existing empty folder. Stops at the first refused or
// unreadable entry; what was written by then stays for the caller to remove.
Status unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& target);

}  // namespace zonvo
