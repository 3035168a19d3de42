#include "shell/gtk/web_footprint.h"

namespace zonvo {

WebKitWebContext* new_app_web_context(WebKitWebsiteDataManager* manager) {
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    // The smallest caches: every resource comes from the program itself, at no cost to load again.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

GtkWidget* new_app_web_view(WebKitWebContext* context, WebKitWebView* sibling,
                            WebKitUserContentManager* content, bool see_through) {
    // Each window gets settings of its own (a related view would otherwise take its sibling's).
    WebKitSettings* settings = webkit_settings_new();
    // The pages never go back to an earlier page, so keeping one alive for that is waste.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // Painted directly rather than through compositing layers: the pages are small and mostly
    // still, and the layers' backing stores held more than half of the idle web process. Not
    // so a see-through window: painted directly, what its page drew before clearing it (the
    // theme's vignette, gone once the minibar's page starts) stays over the desktop under a
    // compositing manager. Its layers are small at 220 x 90.
    if (!see_through) {
        webkit_settings_set_hardware_acceleration_policy(
            settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    GObject* view = sibling ? static_cast<GObject*>(g_object_new(
                                  WEBKIT_TYPE_WEB_VIEW, "related-view", sibling,
                                  "user-content-manager", content, "settings", settings, nullptr))
                            : static_cast<GObject*>(g_object_new(
                                  WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                  "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(settings);
    return GTK_WIDGET(view);
}

}  // namespace zonvo
