#include "shell/gtk/web_footprint.h"

#include "core/child_process.h"

namespace zonvo {

void paint_web_layers_on_processor() {
    // The only page that uses layers is the minibar's, 220 x 90, which the processor paints in
    // well under a millisecond. Painted through GL, every new kind of drawing first builds its GL
    // programs: under a software GL (no GPU, a virtual display) the first dictation's state took
    // tenths of a second to show. The app's web processes inherit it; the programs it starts
    // (the user's browser, a new version) do not.
    set_own_environment_variable("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
}

WebKitWebContext* new_app_web_context(WebKitWebsiteDataManager* manager) {
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    // The smallest caches: every resource comes from the program itself, at no cost to load again.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

GtkWidget* new_app_web_view(WebKitWebContext* context, WebKitWebView* sibling,
                            WebKitUserContentManager* content) {
    // Each window gets settings of its own (a related view would otherwise take its sibling's).
    WebKitSettings* settings = webkit_settings_new();
    // The pages never go back to an earlier page, so keeping one alive for that is waste.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // Painted directly rather than through compositing layers: the pages are small and mostly
    // still, and the layers' backing stores held more than half of the idle web process (and
    // under a software GL, the first frame of a new layer costs tenths of a second).
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GObject* view = sibling ? static_cast<GObject*>(g_object_new(
                                  WEBKIT_TYPE_WEB_VIEW, "related-view", sibling,
                                  "user-content-manager", content, "settings", settings, nullptr))
                            : static_cast<GObject*>(g_object_new(
                                  WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                  "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(settings);
    return GTK_WIDGET(view);
}

bool use_compositing_layers(WebKitWebView* view, bool use) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    const auto policy = use ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                            : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    if (webkit_settings_get_hardware_acceleration_policy(settings) == policy) return false;
    webkit_settings_set_hardware_acceleration_policy(settings, policy);
    return true;
}

}  // namespace zonvo
