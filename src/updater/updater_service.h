#pragma once
// The updater's three steps over HTTPS: ask the feed, download and verify the package, install it.
// Each blocks its thread; the bridge's updater commands run them on the async runtime.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "updater/install_layout.h"
#include "updater/release_feed.h"
#include "updater/updater_settings.h"

namespace zonvo {

struct DownloadProgress {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::size_t chunk_length)> chunk;
    std::function<void()> finished;
};

// Answers false once the work should end (the program is quitting); empty: never.
using KeepGoing = std::function<bool()>;

// Asks the feed addresses in turn; none when the first that answers offers nothing newer. A build
// without a feed address or a signing key fails here, so nobody is told they are up to date. A feed
// larger than the limit is refused as soon as its header or its body says so.
Result<std::optional<OfferedUpdate>> check_for_update(const UpdaterSettings& settings,
                                                      std::string_view current_version,
                                                      const KeepGoing& keep_going = {});

// Downloads the package into a new file in `folder` and verifies its signature against the
// configured key. A package larger than the limit is refused (an announced length at once), a
// transfer that stalls fails, and one that is stopped ends within about a second. On any failure
// the file is removed; on success the verified file is returned.
Result<std::filesystem::path> download_update(const UpdaterSettings& settings,
                                              const OfferedUpdate& update,
                                              const std::filesystem::path& folder,
                                              const DownloadProgress& progress,
                                              const KeepGoing& keep_going = {});

// Unpacks a verified package as the offered version, within the limits, and puts it on trial
// (updater/update_trial.h): `current` changes only once the new version confirms that it started.
Result<std::filesystem::path> install_update(const InstallLayout& layout,
                                             const OfferedUpdate& update,
                                             const std::filesystem::path& package,
                                             const UpdateLimits& limits = {},
                                             const KeepGoing& keep_going = {});

// The updater's own temporary files that an interrupted run left in the installation (downloads,
// half-unpacked versions, links and files half-written): only names the updater makes, only in its
// own folders. Returns how many were removed.
std::size_t remove_stale_update_files(const InstallLayout& layout);

}  // namespace zonvo
