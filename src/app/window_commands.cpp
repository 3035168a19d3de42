/*
 * Shows, hides, places and queries the two windows by label on behalf of the commands. The
 * handlers for both windows share helpers that check that the window exists, make the call and
 * turn a failed Status into the command's error. Success gives JSON null, except where a command
 * answers with the visibility.
 */
#include "app/window_commands.h"

#include "app/minibar_placement.h"

namespace zonvo {

namespace {

constexpr const char* kMain = "main";
constexpr const char* kMinibar = "minibar";

// Also covers a null app.windows, so callers may dereference it once this returns ok.
Status find(App& app, const char* label) {
    if (app.windows && app.windows->exists(label)) return ok();
    return fail(std::string(label) == kMain ? "Main window not found" : "Minibar window not found");
}

Result<Json> show_and_focus(App& app, const char* label) {
    if (auto f = find(app, label); !f) return fail(f.error());
    if (auto s = app.windows->show(label); !s) return fail(s.error());
    // Focus comes after show; if it fails, the command reports an error although show has already
    // succeeded.
    if (auto s = app.windows->set_focus(label); !s) return fail(s.error());
    return nullptr;
}

Result<Json> hide(App& app, const char* label) {
    if (auto f = find(app, label); !f) return fail(f.error());
    if (auto s = app.windows->hide(label); !s) return fail(s.error());
    return nullptr;
}

}  // namespace

Result<Json> position_minibar_bottom_command(Invocation& inv) {
    if (auto s = position_minibar(inv.app); !s) return fail(s.error());
    return nullptr;
}

Result<Json> show_minibar_window_command(Invocation& inv) { return show_and_focus(inv.app, kMinibar); }

Result<Json> hide_minibar_window_command(Invocation& inv) { return hide(inv.app, kMinibar); }

Result<Json> show_main_window_command(Invocation& inv) { return show_and_focus(inv.app, kMain); }

Result<Json> hide_main_window_command(Invocation& inv) { return hide(inv.app, kMain); }

Result<Json> toggle_main_window_command(Invocation& inv) {
    if (auto f = find(inv.app, kMain); !f) return fail(f.error());
    auto visible = inv.app.windows->is_visible(kMain);
    if (!visible) return fail(visible.error());
    if (*visible) {
        if (auto s = inv.app.windows->hide(kMain); !s) return fail(s.error());
        // The answer is the state after the toggle: false for hidden, true for shown.
        return false;
    }
    if (auto s = show_and_focus(inv.app, kMain); !s) return fail(s.error());
    return true;
}

Result<Json> is_main_window_visible_command(Invocation& inv) {
    if (auto f = find(inv.app, kMain); !f) return fail(f.error());
    auto visible = inv.app.windows->is_visible(kMain);
    if (!visible) return fail(visible.error());
    return *visible;
}

}  // namespace zonvo
