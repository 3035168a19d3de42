#pragma once
// The web views are the app's own windows, not a browser: a right click shows no Back, Forward,
// Stop or Reload. Only editable fields keep a menu, and there only the editing actions.
#include <webkit2/webkit2.h>

namespace zonvo {

void limit_context_menu(WebKitWebView* view);

}  // namespace zonvo
