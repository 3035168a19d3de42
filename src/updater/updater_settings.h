#pragma once
// The updater's settings: the release feed's address and the public key every package must be
// signed with. Both are part of the build (ZONVO_UPDATE_FEED_URL and ZONVO_UPDATE_PUBKEY in CMake,
// empty by default: no updates); in a test build variables of the same names replace them at run
// time, which is how tests point the updater at a loopback feed and a key made for the test.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/test_overrides.h"

namespace zonvo {

inline constexpr const char* kUpdateFeedUrlVariable = "ZONVO_UPDATE_FEED_URL";
inline constexpr const char* kUpdatePubkeyVariable = "ZONVO_UPDATE_PUBKEY";
// Seconds a new version has to confirm that it started (test builds only).
inline constexpr const char* kUpdateConfirmSecondsVariable = "ZONVO_UPDATE_CONFIRM_SECONDS";

// What the updater accepts from the network and from a package; beyond these it refuses. A
// release package is about 16 MiB and unpacks to about 40 MiB in a few dozen files.
struct UpdateLimits {
    std::uint64_t feed_bytes = 1024 * 1024;
    std::uint64_t package_bytes = 256ull * 1024 * 1024;
    std::uint64_t unpacked_bytes = 1024ull * 1024 * 1024;
    std::uint64_t unpacked_entries = 10'000;
    // A transfer that moves less than this for this long has stalled and is given up.
    std::uint32_t stall_bytes_per_second = 1024;
    std::chrono::seconds stall_time{30};
    // How long a newly installed version has to confirm that it started before the one before it
    // is put back.
    std::chrono::milliseconds confirm_time{std::chrono::seconds(60)};
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // feed addresses, tried in order
    std::string pubkey;                  // Base64 of the minisign public-key file; empty: none
    UpdateLimits limits;
};

// The settings of this build, and of the environment where test overrides are honoured.
UpdaterSettings updater_settings(bool environment_overrides = test_overrides_enabled());

// As the application configuration holds them: {"endpoints": [...], "pubkey": "..."}. The limits
// are the program's own and not part of it.
Json updater_settings_json(const UpdaterSettings& settings);
Result<UpdaterSettings> read_updater_settings(const Json& value);

// The bound for confirming a start: the default, or the test override.
std::chrono::milliseconds update_confirm_time(
    bool environment_overrides = test_overrides_enabled());

}  // namespace zonvo
