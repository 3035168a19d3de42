#pragma once
// Where a window of the app may go: its own pages, and nowhere else. A `blob:` address of the
// app's own origin is data a page made itself (an export); it can only be saved as a file, never
// shown, so that no page can put content of its own making into a window.
#include <string_view>

namespace zonvo {

enum class NavigationVerdict { Load, Download, Refuse };

// `origin` is the pages' origin without a trailing slash, as "zonvo://localhost".
NavigationVerdict judge_navigation(std::string_view uri, std::string_view origin);

}  // namespace zonvo
