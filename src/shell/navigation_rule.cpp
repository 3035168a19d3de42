/*
 * Sorts an address into load, download or refuse by comparing its text with the origin; nothing is
 * parsed or decoded, and whatever neither test accepts is refused.
 */
#include "shell/navigation_rule.h"

#include <algorithm>

namespace zonvo {

namespace {

bool is_blob_id(std::string_view id) {
    return !id.empty() && std::ranges::all_of(id, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
               c == '-';
    });
}

bool starts_with_origin(std::string_view uri, std::string_view origin) {
    return uri.size() > origin.size() && uri.starts_with(origin) && uri[origin.size()] == '/';
}

}  // namespace

NavigationVerdict judge_navigation(std::string_view uri, std::string_view origin) {
    if (starts_with_origin(uri, origin)) return NavigationVerdict::Load;
    constexpr std::string_view kBlob = "blob:";
    if (uri.starts_with(kBlob)) {
        std::string_view rest = uri.substr(kBlob.size());
        if (starts_with_origin(rest, origin) && is_blob_id(rest.substr(origin.size() + 1)))
            return NavigationVerdict::Download;
    }
    return NavigationVerdict::Refuse;
}

}  // namespace zonvo
