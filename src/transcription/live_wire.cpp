/*
 * Translates between the live connection's wire forms and the program's own values, with no state
 * kept between calls. Before connecting, `begin_live_session` has the base URL split into host and
 * port and the authorization value checked. After that, samples become the bytes of a binary
 * message, and `on_message` has each text message turned into a segment or nothing. Bad input
 * comes back as a failed result or an empty optional.
 */
#include "transcription/live_wire.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "core/json.h"
#include "core/unicode.h"

namespace zonvo {

namespace {

bool is_bool(const Json& object, std::string_view key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean();
}

// Every alternative must be well formed, not only the first: a result is read whole or not at all.
bool alternatives_readable(const Json& alternatives) {
    // An empty array passes here, so the caller checks for that separately.
    for (const auto& alternative : alternatives) {
        if (!alternative.is_object()) return false;
        auto transcript = alternative.find("transcript");
        auto confidence = alternative.find("confidence");
        if (transcript == alternative.end() || !transcript->is_string()) return false;
        if (confidence == alternative.end() || !confidence->is_number()) return false;
    }
    return true;
}

}  // namespace

Result<LiveEndpoint> live_endpoint(std::string_view base_url) {
    std::string_view rest = base_url;
    if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos)
        rest.remove_prefix(scheme_end + 3);
    rest = rest.substr(0, rest.find('/'));
    if (rest.empty()) return fail("URL error: empty host");

    LiveEndpoint endpoint;
    std::string_view port_text;
    // An IPv6 address has colons of its own, so the port is looked for only after the bracket:
    // "[::1]:8443" gives "::1" and "8443".
    if (rest.front() == '[') {
        auto close = rest.find(']');
        if (close == std::string_view::npos) return fail("URL error: invalid IPv6 address");
        endpoint.host = std::string(rest.substr(1, close - 1));
        std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return fail("URL error: invalid IPv6 address");
            port_text = after.substr(1);
        }
    } else {
        auto colon = rest.rfind(':');
        endpoint.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) port_text = rest.substr(colon + 1);
    }
    if (endpoint.host.empty()) return fail("URL error: empty host");
    // A bare trailing colon, as in "host:", leaves the port at its default.
    if (!port_text.empty()) {
        unsigned value = 0;
        auto [end, ec] =
            std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        // The `end` check refuses trailing characters such as "80x"; the range check keeps the
        // narrowing below lossless.
        if (ec != std::errc() || end != port_text.data() + port_text.size() || value == 0 ||
            value > 65535)
            return fail("URL error: invalid port number");
        endpoint.port = static_cast<std::uint16_t>(value);
    }
    const bool bracketed = endpoint.host.find(':') != std::string::npos;
    endpoint.host_header = bracketed ? "[" + endpoint.host + "]" : endpoint.host;
    if (endpoint.port != 443) endpoint.host_header += ":" + std::to_string(endpoint.port);
    return endpoint;
}

Status check_header_value(std::string_view value) {
    // Read as unsigned, so bytes from 128 up pass instead of comparing as negative. Line breaks
    // are refused, as they would end the header early.
    for (unsigned char byte : value) {
        if (byte == '\t') continue;
        if (byte < 32 || byte == 127) return fail("failed to parse header value");
    }
    return ok();
}

std::string linear16_bytes(std::span<const float> samples) {
    std::string bytes;
    bytes.resize(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        float s = samples[i];
        std::int16_t v = 0;
        // NaN would slip through both clamps, and converting it to an integer is undefined; it
        // becomes silence.
        if (!std::isnan(s)) {
            if (s > 1.0f) s = 1.0f;
            if (s < -1.0f) s = -1.0f;
            // 0.5 gives 16383, and -1 gives -32767, so -32768 never occurs.
            v = static_cast<std::int16_t>(s * 32767.0f);  // truncates toward zero
        }
        // Low byte first on any host: -2 is 0xFFFE and goes out as FE FF.
        const auto u = static_cast<std::uint16_t>(v);
        bytes[2 * i] = static_cast<char>(u & 0xff);
        bytes[2 * i + 1] = static_cast<char>(u >> 8);
    }
    return bytes;
}

std::optional<LiveSegment> read_live_result(std::string_view message) {
    auto parsed = parse_json_strict(message);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& response = *parsed;

    if (!is_bool(response, "is_final")) return std::nullopt;
    if (auto it = response.find("speech_final"); it != response.end() && !it->is_boolean())
        return std::nullopt;
    auto channel = response.find("channel");
    if (channel == response.end() || !channel->is_object()) return std::nullopt;
    auto alternatives = channel->find("alternatives");
    if (alternatives == channel->end() || !alternatives->is_array()) return std::nullopt;
    if (!alternatives_readable(*alternatives) || alternatives->empty()) return std::nullopt;

    // Both this reference and the trimmed view point into `parsed`, so the segment returned takes
    // a copy.
    const auto& transcript = (*alternatives)[0]["transcript"].get_ref<const std::string&>();
    std::string_view segment = trim_unicode(transcript);
    // A blank final result would otherwise add a stray separator to the accumulated text.
    if (segment.empty()) return std::nullopt;
    return LiveSegment{std::string(segment), response["is_final"].get<bool>()};
}

}  // namespace zonvo
