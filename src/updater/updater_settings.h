#pragma once
// The updater's settings: the release feed's address and the public key every package must be
// signed with. Both are part of the build (ZONVO_UPDATE_FEED_URL and ZONVO_UPDATE_PUBKEY in CMake,
// empty by default: no updates); variables of the same names replace them at run time, which is
// how tests point the updater at a loopback feed and a key made for the test.
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace zonvo {

inline constexpr const char* kUpdateFeedUrlVariable = "ZONVO_UPDATE_FEED_URL";
inline constexpr const char* kUpdatePubkeyVariable = "ZONVO_UPDATE_PUBKEY";

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // feed addresses, tried in order
    std::string pubkey;                  // Base64 of the minisign public-key file; empty: none
};

// The settings of this build and environment.
UpdaterSettings updater_settings();

// As the application configuration holds them: {"endpoints": [...], "pubkey": "..."}.
Json updater_settings_json(const UpdaterSettings& settings);
Result<UpdaterSettings> read_updater_settings(const Json& value);

}  // namespace zonvo
