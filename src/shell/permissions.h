#pragma once
// Which of the shell's own ("plugin:") commands a window may call. The program's own commands are
// open to every window; a plugin command passes only when the allowed-command table holds its key
// with an entry for the calling window's label.
#include <map>
#include <span>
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

// A named list of permissions; members are permission names of the same manifest, or full
// identifiers of other sets ("core:path:default").
struct PermissionSet {
    std::string name;
    std::string description;
    std::vector<std::string> members;
};

// What one group of the shell's commands can grant: "allow-<command>" and "deny-<command>" for each
// command (underscores written as hyphens), and its sets.
struct PermissionManifest {
    std::string key;  // "core:window", "updater"
    std::vector<std::string> commands;
    std::vector<PermissionSet> sets;

    std::vector<std::string> permissions() const;
};

// The permission data of the application: the manifests, and the table the program's one
// capability resolves to against them.
struct PermissionData {
    std::vector<PermissionManifest> manifests;
    AllowedCommands allowed;
};

// The shell's manifests, by key.
const std::vector<PermissionManifest>& permission_manifests();

// Resolves granted identifiers ("<manifest>:<permission or set>") against the manifests into the
// table: each allow- permission reached adds one entry for its command. An identifier that no
// manifest defines is an error.
Result<AllowedCommands> resolve_capability(const std::vector<PermissionManifest>& manifests,
                                           std::span<const std::string_view> granted, const CommandGrant& entry);

// The program's permission data, built once.
const PermissionData& permission_data();
const AllowedCommands& allowed_commands();

bool is_plugin_command(std::string_view command);

// Admits a "plugin:" command for a window label and page context, or fails with
// "Command <name> not allowed by ACL".
Status check_plugin_command(const AllowedCommands& table, std::string_view label, PageContext context,
                            std::string_view command);

// The program's own commands are open to every window, save the few that only make sense for one
// window's own page (the minibar's visible boxes): those pass for that window's label alone, or fail
// with "Command <name> not allowed by ACL".
Status check_program_command(std::string_view label, std::string_view command);

}  // namespace zonvo
