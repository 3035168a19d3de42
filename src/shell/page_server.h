#pragma once
// Answers every request a window makes to the app's own origin from the embedded files, with the
// content security policy on every HTML answer.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app_config.h"
#include "shell/embedded_files.h"

namespace zonvo {

struct PageResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::optional<std::string> policy;  // the Content-Security-Policy header, HTML only
    std::string file;                    // the table path that answered
};

// The table path that answers a request target (path with optional query and fragment): the path
// itself, then with ".html", then with "/index.html", then "/index.html". Nothing only when the
// table lacks even "/index.html".
std::optional<std::string_view> resolve_page_path(const EmbeddedFiles& files, std::string_view target);

// The configured policy with a script-src of 'self' and the hashes, as header text.
std::string compose_policy(std::span<const CspDirective> configured, std::span<const std::string_view> hashes);

std::string content_type_for(std::string_view path);

// 404 only when the table has no "/index.html"; 500 when a file cannot be decompressed.
PageResponse serve_page(const EmbeddedFiles& files, std::span<const CspDirective> policy, std::string_view target);

// "%41" -> "A"; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace zonvo
