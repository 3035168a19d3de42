#pragma once
// Which of the shell's own ("plugin:") commands a window may call. The program's own commands are
// open to every window; a plugin command passes only when the allowed-command table holds its key
// with an entry for the calling window's label.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zonvo {

enum class PageContext : std::uint8_t { Local, Remote };

struct CommandGrant {
    std::vector<std::string> windows;   // label patterns, plain labels
    std::vector<std::string> webviews;  // none
    PageContext context = PageContext::Local;
};

// Key: "plugin:<group without core:>|<command>"; one entry per granted permission reaching it.
using AllowedCommands = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// The program's one capability resolved against the permission sets, built once.
const AllowedCommands& allowed_commands();

bool is_plugin_command(std::string_view command);

// Admits a "plugin:" command for a window label and page context, or fails with
// "Command <name> not allowed by ACL".
Status check_plugin_command(const AllowedCommands& table, std::string_view label, PageContext context,
                            std::string_view command);

}  // namespace zonvo
