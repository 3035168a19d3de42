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

// Asks the feed addresses in turn; none when the first that answers offers nothing newer. A build
// without a feed address or a signing key fails here, so nobody is told they are up to date.
Result<std::optional<OfferedUpdate>> check_for_update(const UpdaterSettings& settings,
                                                      std::string_view current_version);

// Downloads the package into a new file in `folder` and verifies its signature against the
// configured key. On any failure the file is removed; on success the verified file is returned.
Result<std::filesystem::path> download_update(const UpdaterSettings& settings,
                                              const OfferedUpdate& update,
                                              const std::filesystem::path& folder,
                                              const DownloadProgress& progress);

// Unpacks a verified package as the offered version and points `current` at it.
Result<std::filesystem::path> install_update(const InstallLayout& layout,
                                             const OfferedUpdate& update,
                                             const std::filesystem::path& package);

}  // namespace zonvo
