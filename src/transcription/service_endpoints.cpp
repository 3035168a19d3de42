#include "transcription/service_endpoints.h"

#include <cstdlib>
#include <string_view>

#include "core/test_overrides.h"
#include "transcription/endpoints_config.h"

namespace zonvo {

namespace {

std::optional<std::string> setting(const char* variable, std::string_view built_in) {
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0')
        return std::string(value);
    if (!built_in.empty()) return std::string(built_in);
    return std::nullopt;
}

// "https://host/" and "https://host" name the same origin; paths are appended with their own "/".
std::optional<std::string> base_url(const char* variable, std::string_view built_in) {
    auto url = setting(variable, built_in);
    if (!url) return std::nullopt;
    while (!url->empty() && url->back() == '/') url->pop_back();
    if (url->empty()) return std::nullopt;
    return url;
}

}  // namespace

std::string groq_base_url() {
    return base_url(kGroqBaseUrlVariable, kBuiltInGroqBaseUrl).value_or("");
}

std::string deepgram_base_url() {
    return base_url(kDeepgramBaseUrlVariable, kBuiltInDeepgramBaseUrl).value_or("");
}

std::optional<std::string> service_base_url() {
    return base_url(kServiceBaseUrlVariable, kBuiltInServiceBaseUrl);
}

std::optional<std::string> extra_ca_bundle_path(bool environment_overrides) {
    // Trust is a test override only: a release trusts the system's CAs and the build's bundle.
    if (auto bundle = test_override(kCaBundleVariable, environment_overrides)) return bundle;
    if (std::string_view(kBuiltInCaBundle).empty()) return std::nullopt;
    return std::string(kBuiltInCaBundle);
}

}  // namespace zonvo
