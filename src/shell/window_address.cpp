/*
 * Joins a window's page path to its origin; the origin loses its trailing slashes, so the path's
 * leading one separates them.
 */
#include "shell/window_address.h"

namespace zonvo {

std::string pages_origin(const AppConfig& config) {
    if (!config.development_build) return std::string(kAppOrigin);
    std::string origin = config.dev_url;
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    return origin;
}

std::string window_start_address(const WindowConfig& window, const AppConfig& config) {
    std::string path = window.url == "index.html" ? "/" : window.url;
    // An empty url also becomes the root here.
    if (path.empty() || path.front() != '/') path = "/" + path;
    return pages_origin(config) + path;
}

}  // namespace zonvo
