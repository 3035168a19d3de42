#pragma once
// The custom_commands table as voice-command detection and the front-end's commands use it. Each
// operation opens the personal database for itself and closes it before it returns.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "store/custom_commands.h"

namespace zonvo {

// The statements as sent, for the record.
struct CustomCommandSql {
    std::string_view select_enabled, select_all, insert, update, remove, read_switch, write_switch;
};
extern const CustomCommandSql kCustomCommandSql;

// Enabled commands, longest trigger phrase first; rows that cannot be read are left out.
DbResult<std::vector<CustomCommand>> load_enabled_custom_commands(App& app);

// Every command, ordered by trigger phrase; a row that cannot be read fails the list.
DbResult<std::vector<CustomCommand>> list_custom_commands(App& app);
// Validated before the database is opened; the new row's id.
DbResult<std::int64_t> insert_custom_command(App& app, const CustomCommand& command);
DbStatus update_custom_command(App& app, const CustomCommand& command);
DbStatus delete_custom_command(App& app, std::int64_t id);
// The new value of `enabled`.
DbResult<bool> toggle_custom_command(App& app, std::int64_t id);

}  // namespace zonvo
