/*
 * Decides which window may call which command. On first use the granted identifiers are expanded
 * through the manifests into a table from plugin command to grants, which is then kept and only
 * read. Plugin commands are refused unless an entry in that table matches, while the program's own
 * commands pass unless a row here reserves them for another window.
 */
#include "shell/permissions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace zonvo {

namespace {

// The capability: granted to the three window labels, for the program's own pages only.
constexpr std::string_view kGranted[] = {
    "core:default",
    "core:event:default",
    "core:tray:default",
    "core:tray:allow-set-icon",
    "core:window:allow-center",
    "core:window:allow-close",
    "core:window:allow-hide",
    "core:window:allow-show",
    "core:window:allow-set-focus",
    "core:window:allow-set-always-on-top",
    "core:window:allow-start-dragging",
    "global-shortcut:allow-register",
    "global-shortcut:allow-unregister",
    "global-shortcut:allow-unregister-all",
    "global-shortcut:allow-is-registered",
    "store:default",
    "updater:default",
    "updater:allow-check",
    "updater:allow-download-and-install",
};
constexpr std::string_view kWindows[] = {"main", "minibar", "overlay"};

struct OwnWindowCommand {
    std::string_view command;
    std::string_view window;
};
// Give a command one row at most: check_program_command refuses on each row whose window differs,
// so two rows with different windows would shut the command to both.
constexpr OwnWindowCommand kOwnWindowCommands[] = {
    {"set_minibar_visible_boxes", "minibar"},
    // What the tray's menu offers, where no tray shows it: the main window's alone.
    {"is_tray_available", "main"},
    {"quit_application", "main"},
};

// Commands are spelled with underscores and permissions with hyphens: "set_icon" has to become
// "set-icon" to match "allow-set-icon".
std::string hyphenated(std::string_view command) {
    std::string out(command);
    for (char& c : out) c = c == '_' ? '-' : c;
    return out;
}

// The manifest an identifier belongs to: the longest key followed by ":".
const PermissionManifest* manifest_of(const std::vector<PermissionManifest>& manifests, std::string_view id) {
    const PermissionManifest* best = nullptr;
    for (const auto& m : manifests) {
        // The size test comes first because it guards the index. With keys "core" and
        // "core:window", the identifier "core:window:allow-hide" fits both; the longer wins and
        // leaves "allow-hide" as the name.
        if (id.size() > m.key.size() && id.starts_with(m.key) && id[m.key.size()] == ':' &&
            (!best || m.key.size() > best->key.size())) {
            best = &m;
        }
    }
    return best;
}

// Expands one identifier into the table: a set recurses into its members, an allow name adds a
// copy of the entry under its command, and a deny name adds nothing. On failure, entries added
// earlier stay in the table, so the caller has to discard it, as resolve_capability does.
Status grant(const std::vector<PermissionManifest>& manifests, AllowedCommands& table, std::string_view id,
             const CommandGrant& entry, int depth) {
    const PermissionManifest* m = manifest_of(manifests, id);
    // The depth limit makes sets that contain each other end in an error instead of endless
    // recursion.
    if (!m || depth > 8) return fail("Unknown permission " + std::string(id));
    std::string_view name = id.substr(m->key.size() + 1);
    for (const auto& set : m->sets) {
        if (set.name != name) continue;
        for (const auto& member : set.members) {
            // A member without a colon belongs to the same manifest: "allow-hide" in "core:window"
            // becomes "core:window:allow-hide". One with a colon is taken as a full identifier and
            // may lead to another manifest.
            std::string full = member.find(':') != std::string::npos ? member : m->key + ":" + member;
            if (auto s = grant(manifests, table, full, entry, depth + 1); !s) return s;
        }
        return ok();
    }
    for (const auto& command : m->commands) {
        // The key has the form in which check_plugin_command looks commands up. A leading "core:"
        // is dropped, so "hide" of "core:window" is stored as "plugin:window|hide", while the key
        // "store" stays whole.
        std::string key = "plugin:" + (m->key.starts_with("core:") ? m->key.substr(5) : m->key) + "|" + command;
        if (name == "allow-" + hyphenated(command)) {
            // A command reached through two sets gets the entry twice; that changes no verdict,
            // since one match is enough.
            table[key].push_back(entry);
            return ok();
        }
        if (name == "deny-" + hyphenated(command)) return ok();  // the capability grants none
    }
    return fail("Unknown permission " + std::string(id));
}

PermissionData build_permission_data() {
    PermissionData data;
    data.manifests = permission_manifests();
    CommandGrant entry;
    // Only the windows are set; the context keeps the default of CommandGrant, and callers are
    // compared with that.
    entry.windows.assign(std::begin(kWindows), std::end(kWindows));
    auto table = resolve_capability(data.manifests, kGranted, entry);
    // The grants and the manifests are both built in; a grant that names nothing is a build fault.
    if (!table) {
        std::fprintf(stderr, "%s\n", table.error().c_str());
        std::abort();
    }
    data.allowed = std::move(*table);
    return data;
}

}  // namespace

std::vector<std::string> PermissionManifest::permissions() const {
    std::vector<std::string> out;
    for (const auto& c : commands) {
        out.push_back("allow-" + hyphenated(c));
        out.push_back("deny-" + hyphenated(c));
    }
    return out;
}

Result<AllowedCommands> resolve_capability(const std::vector<PermissionManifest>& manifests,
                                           std::span<const std::string_view> granted, const CommandGrant& entry) {
    AllowedCommands table;
    for (auto id : granted) {
        if (auto s = grant(manifests, table, id, entry, 0); !s) return fail(s.error());
    }
    return table;
}

const PermissionData& permission_data() {
    // Built once, on the first call, even when several threads arrive together; the reference
    // stays valid until the program's static objects are destroyed.
    static const PermissionData data = build_permission_data();
    return data;
}

const AllowedCommands& allowed_commands() { return permission_data().allowed; }

bool is_plugin_command(std::string_view command) { return command.starts_with("plugin:"); }

Status check_program_command(std::string_view label, std::string_view command) {
    for (const auto& c : kOwnWindowCommands) {
        if (c.command == command && c.window != label) return fail("Command " + std::string(command) + " not allowed by ACL");
    }
    // Reached also by a command with no row, so success means only that no other window owns it,
    // not that the command exists.
    return ok();
}

Status check_plugin_command(const AllowedCommands& table, std::string_view label, PageContext context,
                            std::string_view command) {
    auto it = table.find(command);
    if (it != table.end()) {
        for (const auto& entry : it->second) {
            bool window = std::find(entry.windows.begin(), entry.windows.end(), label) != entry.windows.end();
            // Window and context must match within the same entry; a window from one grant and a
            // context from another do not add up to permission.
            if (window && entry.context == context) return ok();
        }
    }
    return fail("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace zonvo
