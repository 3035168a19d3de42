#pragma once
// Where the cloud services live. Each base address (scheme, host and optional port, no path) is
// fixed by the build and may be replaced through an environment variable, which is how tests point
// the clients at loopback fakes. Only HTTPS is ever spoken, whatever the address says.
#include <optional>
#include <string>

#include "core/test_overrides.h"

namespace zonvo {

inline constexpr const char* kGroqBaseUrlVariable = "ZONVO_GROQ_BASE_URL";
inline constexpr const char* kDeepgramBaseUrlVariable = "ZONVO_DEEPGRAM_BASE_URL";
inline constexpr const char* kServiceBaseUrlVariable = "ZONVO_SERVICE_BASE_URL";
inline constexpr const char* kCaBundleVariable = "ZONVO_CA_BUNDLE";

std::string groq_base_url();
// Also where the live stream connects: its host and port, with WebSocket over TLS.
std::string deepgram_base_url();
// None in a build without the service's own endpoint (and no override).
std::optional<std::string> service_base_url();
// A PEM file of further certificate authorities trusted beside the system's; none by default.
// ZONVO_CA_BUNDLE replaces the build's only where test overrides are honoured
// (core/test_overrides.h).
std::optional<std::string> extra_ca_bundle_path(
    bool environment_overrides = test_overrides_enabled());

}  // namespace zonvo
