#pragma once
// Files the pages save: a download a page starts (its own export) asks the user where to put it in
// a save dialog that proposes the page's file name, and is written there by the web view itself.
typedef struct _WebKitWebContext WebKitWebContext;

namespace zonvo {

void save_downloads_where_the_user_chooses(WebKitWebContext* context);

}  // namespace zonvo
