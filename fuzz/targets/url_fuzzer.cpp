// The check before a link is opened: whatever reaches the browser is an https address on an
// allowed host, without credentials, and reads back as itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/external_links.h"
#include "app/web_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)zonvo::parse_web_host(text);
    (void)zonvo::open_external_url(text, [](const std::string& opened) -> zonvo::Status {
        auto url = zonvo::parse_web_url(opened);
        if (!url || url->scheme != "https" || !url->username.empty() || !url->password.empty() ||
            !url->host || !zonvo::is_allowed_domain(*url->host) || url->href() != opened) {
            __builtin_trap();
        }
        return zonvo::ok();
    });
    return 0;
}
