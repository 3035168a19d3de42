#pragma once
// Commands that show, hide, query and place the windows "main" and "minibar".
#include "core/dispatcher.h"

namespace zonvo {

Result<Json> position_minibar_bottom_command(Invocation& inv);
Result<Json> show_minibar_window_command(Invocation& inv);
Result<Json> hide_minibar_window_command(Invocation& inv);
Result<Json> show_main_window_command(Invocation& inv);
Result<Json> hide_main_window_command(Invocation& inv);
Result<Json> toggle_main_window_command(Invocation& inv);
Result<Json> is_main_window_visible_command(Invocation& inv);

}  // namespace zonvo
