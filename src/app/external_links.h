#pragma once
// Opening the web consoles of the cloud services in the user's browser, and nothing else.
#include <functional>
#include <string>
#include <string_view>

#include "core/dispatcher.h"

namespace zonvo {

inline constexpr std::string_view kAllowedLinkHosts[] = {"console.groq.com", "console.deepgram.com"};

// The host itself or any host below an allowed entry; byte-exact (the parser lower-cased it).
bool is_allowed_domain(std::string_view host);

using UrlOpener = std::function<Status(const std::string& url)>;

// Checks the address and hands its normalised form to the opener; fails with the reason.
Status open_external_url(std::string_view url, const UrlOpener& opener);

Result<Json> open_external_url_command(Invocation& inv);

}  // namespace zonvo
