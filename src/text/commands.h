/*
 * The handlers share one signature, taking an Invocation and answering with a JSON value or an
 * error, so they can be called alike.
 */
#pragma once
// Front-end commands of text processing and delivery.
#include "core/dispatcher.h"

namespace zonvo {

// JSON null on success; on failure inv.error_details may also carry the kind of failure.
Result<Json> inject_text_command(Invocation& inv);
Result<Json> get_command_mode_command(Invocation& inv);
Result<Json> set_command_mode_command(Invocation& inv);
Result<Json> get_available_commands_command(Invocation& inv);
Result<Json> check_voice_command_command(Invocation& inv);
Result<Json> get_ai_action_types_command(Invocation& inv);
Result<Json> get_app_context_command(Invocation& inv);
Result<Json> get_ide_context_command(Invocation& inv);
Result<Json> get_custom_commands_command(Invocation& inv);
Result<Json> add_custom_command_command(Invocation& inv);
Result<Json> update_custom_command_command(Invocation& inv);
Result<Json> delete_custom_command_command(Invocation& inv);
// Takes "id" and answers with the new state as a boolean.
Result<Json> toggle_custom_command_command(Invocation& inv);

}  // namespace zonvo
