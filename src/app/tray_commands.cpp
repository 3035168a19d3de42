/*
 * Lets callers query the tray and quit, through the App handed in with the Invocation.
 */
#include "app/tray_commands.h"

#include "app/setup.h"

namespace zonvo {

Result<Json> is_tray_available_command(Invocation& inv) {
    if (!inv.app.tray) return nullptr;
    auto available = inv.app.tray->tray_available();
    if (!available) return nullptr;
    return *available;
}

Result<Json> quit_application_command(Invocation& inv) {
    // quit_app silently ignores a missing request_exit, so it is reported here.
    if (!inv.app.request_exit) return fail("Failed to quit Zonvo: the shell cannot end the app");
    quit_app(inv.app);
    return nullptr;
}

}  // namespace zonvo
