/*
 * Assembles the updater's settings from the build's constants or their test overrides, and carries
 * the endpoints and the key to and from JSON. Limits stay out of the JSON both ways, so settings
 * read back hold the default limits. An absent key reads as empty, while a value of the wrong type
 * fails the whole read.
 */
#include "updater/updater_settings.h"

#include <cstdlib>

#include "updater/updater_config.h"

namespace zonvo {

UpdaterSettings updater_settings(bool environment_overrides) {
    UpdaterSettings s;
    auto feed = test_override(kUpdateFeedUrlVariable, environment_overrides)
                    .value_or(kBuiltInUpdateFeedUrl);
    // An empty address adds no entry, so a build without a feed has an empty list instead of one
    // blank endpoint.
    if (!feed.empty()) s.endpoints.push_back(feed);
    s.pubkey =
        test_override(kUpdatePubkeyVariable, environment_overrides).value_or(kBuiltInUpdatePubkey);
    return s;
}

std::chrono::milliseconds update_confirm_time(bool environment_overrides) {
    std::chrono::milliseconds bound = UpdateLimits{}.confirm_time;
    if (auto text = test_override(kUpdateConfirmSecondsVariable, environment_overrides)) {
        char* end = nullptr;
        double seconds = std::strtod(text->c_str(), &end);
        // The whole text must be a number: "1.5" gives 1500 ms, while "90s" stops at the "s" and
        // "3600" is out of range, so both keep the default of 60 seconds.
        if (end != text->c_str() && *end == '\0' && seconds > 0 && seconds < 3600)
            bound = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    }
    return bound;
}

Json updater_settings_json(const UpdaterSettings& settings) {
    Json out = Json::object();
    out["endpoints"] = settings.endpoints;
    out["pubkey"] = settings.pubkey;
    return out;
}

Result<UpdaterSettings> read_updater_settings(const Json& value) {
    UpdaterSettings s;
    if (!value.is_object())
        return fail("Invalid updater settings: " + json_type_mismatch(value, "an object"));
    if (auto it = value.find("endpoints"); it != value.end()) {
        if (!it->is_array())
            return fail("Invalid updater settings: " + json_type_mismatch(*it, "a sequence"));
        for (const auto& e : *it) {
            if (!e.is_string())
                return fail("Invalid updater settings: " + json_type_mismatch(e, "a string"));
            s.endpoints.push_back(e.get<std::string>());
        }
    }
    if (auto it = value.find("pubkey"); it != value.end()) {
        if (!it->is_string())
            return fail("Invalid updater settings: " + json_type_mismatch(*it, "a string"));
        s.pubkey = it->get<std::string>();
    }
    return s;
}

}  // namespace zonvo
