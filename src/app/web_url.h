#pragma once
// Absolute URLs parsed the way browsers parse them (WHATWG URL Standard): scheme lower-cased, host
// lower-cased and in its ASCII form (international names in Punycode), and the whole URL written
// back in its normalised form. Only what the link checks need: special schemes are parsed in full;
// any other scheme is taken as it stands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zonvo {

struct WebUrl {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;  // none for the scheme's default port
    std::string path;                   // "/a/b" for special schemes; the rest as it stands otherwise
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;
    // The serialised URL.
    std::string href() const;
};

// Fails (with the reason, for logs and tests) when the text is not an absolute URL.
Result<WebUrl> parse_web_url(std::string_view input);

// The host parser on its own: "Example.COM" -> "example.com", "0x7f.1" -> "127.0.0.1".
Result<std::string> parse_web_host(std::string_view input);

}  // namespace zonvo
