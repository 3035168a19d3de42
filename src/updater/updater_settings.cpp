#include "updater/updater_settings.h"

#include <cstdlib>
#include <string_view>

#include "updater/updater_config.h"

namespace zonvo {

namespace {

std::string setting(const char* variable, std::string_view built_in) {
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') return value;
    return std::string(built_in);
}

}  // namespace

UpdaterSettings updater_settings() {
    UpdaterSettings s;
    if (auto feed = setting(kUpdateFeedUrlVariable, kBuiltInUpdateFeedUrl); !feed.empty())
        s.endpoints.push_back(feed);
    s.pubkey = setting(kUpdatePubkeyVariable, kBuiltInUpdatePubkey);
    return s;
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
