#pragma once
// What keeps the app's web views light while it sits idle all day: its pages are local and never
// browse, so they need no back-forward page cache and no large memory caches, and both windows
// run in one web process.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zonvo {

// Asks the web process to paint its compositing layers' contents on the processor rather than
// through GL. Before the first web view, while no other thread reads the environment; a value the
// user set stays.
void paint_web_layers_on_processor();

// The app's web context on `manager`, with caches sized for local pages.
WebKitWebContext* new_app_web_context(WebKitWebsiteDataManager* manager);

// A web view for a new window, painted without compositing layers. The first view starts the web
// process; a view made with a `sibling` (any view already there) shares the sibling's web and
// network processes.
GtkWidget* new_app_web_view(WebKitWebContext* context, WebKitWebView* sibling,
                            WebKitUserContentManager* content);

// Switches the view's compositing layers on or off; true when that changed anything.
bool use_compositing_layers(WebKitWebView* view, bool use);

}  // namespace zonvo
