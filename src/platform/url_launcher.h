#pragma once
// The desktop's default handler for a URL: xdg-open started directly (no shell parses the URL).
#include <string>

#include "core/result.h"

namespace zonvo {

// Returns once xdg-open has been started; the browser is not waited for.
Status open_url_with_desktop(const std::string& url);

}  // namespace zonvo
