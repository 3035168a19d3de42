#pragma once
// What keeps the app's web views light while it sits idle all day: its pages are local and never
// browse, so they need no back-forward page cache and no large memory caches, and both windows
// run in one web process.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zonvo {

// The app's web context on `manager`, with caches sized for local pages.
WebKitWebContext* new_app_web_context(WebKitWebsiteDataManager* manager);

// A web view for a new window. The first view starts the web process; a view made with a
// `sibling` (any view already there) shares the sibling's web and network processes. A
// `see_through` view (a transparent window) keeps WebKit's compositing layers.
GtkWidget* new_app_web_view(WebKitWebContext* context, WebKitWebView* sibling,
                            WebKitUserContentManager* content, bool see_through);

}  // namespace zonvo
