#pragma once
// What the tray's menu offers, for a desktop where no tray shows it: whether one does, and
// quitting.
#include "core/dispatcher.h"

namespace zonvo {

// True or false once the shell knows whether the desktop shows the tray icon; null until then.
Result<Json> is_tray_available_command(Invocation& inv);
// The tray menu's "Quit Zonvo": the app ends with exit code 0.
Result<Json> quit_application_command(Invocation& inv);

}  // namespace zonvo
