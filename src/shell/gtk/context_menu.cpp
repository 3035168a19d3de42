/*
 * Cuts a web view's right-click menu down to its editing entries. limit_context_menu connects one
 * handler to the view; at each right click the handler edits the menu WebKit proposes in place, so
 * whatever it leaves there is what the user sees.
 */
#include "shell/gtk/context_menu.h"

namespace zonvo {

namespace {

bool is_editing_action(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            return true;
        default:
            return false;
    }
}

// Returning TRUE keeps the web view from showing the menu at all.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer) {
    if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
    // The walk goes over a copy because each removal changes the menu's own list.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* at = items; at != nullptr; at = at->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(at->data);
        if (webkit_context_menu_item_is_separator(item) ||
            !is_editing_action(webkit_context_menu_item_get_stock_action(item)))
            webkit_context_menu_remove(menu, item);
    }
    g_list_free(items);
    // A menu with no entries left is suppressed instead of opening as an empty popup.
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

void limit_context_menu(WebKitWebView* view) {
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace zonvo
