#pragma once
// Where the windows' pages come from: the program's own scheme, served from the embedded files; in
// a development build the front-end's development server instead, so page changes show at once.
#include <string>
#include <string_view>

#include "core/app_config.h"

namespace zonvo {

inline constexpr std::string_view kAppOrigin = "zonvo://localhost";

// The address a window opens: the record's page ("index.html" is the root) on the pages' origin.
std::string window_start_address(const WindowConfig& window, const AppConfig& config);

// The origin of the windows' pages, without a trailing slash; windows show its pages only.
std::string pages_origin(const AppConfig& config);

}  // namespace zonvo
