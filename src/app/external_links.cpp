/*
 * Opens a page from the front-end in the user's browser only after the text has passed a chain of
 * checks, each ending in its own error. The command supplies the desktop's opener; the checks
 * themselves work with any opener passed in.
 */
#include "app/external_links.h"

#include "app/web_url.h"
#include "platform/url_launcher.h"

namespace zonvo {

bool is_allowed_domain(std::string_view host) {
    for (auto entry : kAllowedLinkHosts) {
        if (host == entry) return true;
        // The dot must stand right before the entry: "eu.console.groq.com" passes,
        // "myconsole.groq.com" ends with the entry but has a "y" there. The size test comes first,
        // so the index cannot fall below zero.
        if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

Status open_external_url(std::string_view text, const UrlOpener& opener) {
    auto url = parse_web_url(text);
    if (!url) return fail("Invalid URL format");
    if (url->scheme != "https") return fail("Only HTTPS URLs are allowed");
    if (!url->username.empty() || !url->password.empty()) return fail("URLs with embedded credentials are not allowed");
    if (!url->host || url->host->empty()) return fail("URL has no host");
    if (!is_allowed_domain(*url->host)) return fail("Domain '" + *url->host + "' is not in the allowed list");
    // The browser gets the address exactly as it was checked, never the raw text, which a browser
    // might read differently.
    if (auto opened = opener(url->href()); !opened) return fail("Failed to open URL: " + opened.error());
    return ok();
}

Result<Json> open_external_url_command(Invocation& inv) {
    auto url = arg_text(inv, "url");
    if (!url) return fail(url.error());
    if (auto s = open_external_url(*url, open_url_with_desktop); !s) return fail(s.error());
    return nullptr;
}

}  // namespace zonvo
