#pragma once
// What goes over the live Deepgram connection, apart from the connection itself: where it goes,
// the audio's byte form, the results the service sends back, and how a failed opening reads.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zonvo {

// The listen endpoint and its query, in the service's order; the first three describe the audio.
inline constexpr std::string_view kLiveListenTarget =
    "/v1/listen?encoding=linear16&sample_rate=16000&channels=1&model=nova-2&language=en"
    "&punctuate=true&smart_format=true&interim_results=true&endpointing=300";

struct LiveEndpoint {
    std::string host;  // name or address, IPv6 without brackets
    std::uint16_t port = 443;
    std::string host_header;  // the Host header: the host, and the port unless it is 443
};

// The host and port of a base address such as "https://api.deepgram.com" or
// "https://127.0.0.1:8443". Whatever the scheme says, the connection is WebSocket over TLS.
Result<LiveEndpoint> live_endpoint(std::string_view base_url);

// Fails with "failed to parse header value" when a byte other than tab, 32-126 or 128-255 occurs.
Status check_header_value(std::string_view value);

// Signed 16-bit little-endian samples: each clamped to [-1, 1], times 32767, truncated toward
// zero; NaN gives 0.
std::string linear16_bytes(std::span<const float> samples);

// One recognised stretch of speech, white space trimmed from both ends.
struct LiveSegment {
    std::string text;
    bool is_final = false;
};

// Nothing for a message that is not a result (or not readable as one), has no alternative, or
// whose first alternative's transcript is only white space.
std::optional<LiveSegment> read_live_result(std::string_view message);

}  // namespace zonvo
