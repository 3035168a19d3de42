#pragma once
// Files a page asks for (an <input type="file">): GTK's own open dialog over the page's window,
// limited to the types the page accepts. The web view's default would take a desktop portal where
// one is configured, and the chosen file would then reach the page through another process. The
// dialog opens once the click that asked for it has been handled.
typedef struct _WebKitWebView WebKitWebView;

namespace zonvo {

void choose_files_in_a_dialog(WebKitWebView* view);

}  // namespace zonvo
