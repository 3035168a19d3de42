#include "shell/permissions.h"

#include <algorithm>
#include <span>

namespace zonvo {

namespace {

struct PermissionSet {
    std::string_view id;  // "<manifest>:<set>", e.g. "core:event:default"
    std::vector<std::string_view> members;  // sets (full ids) or permission names of the manifest
};

// The default sets of the shell's permission manifests. A member naming another set (it contains
// a ":") stands for that set; any other member is an "allow-" permission of the same manifest.
const std::vector<PermissionSet>& permission_sets() {
    static const std::vector<PermissionSet> sets = {
        {"core:default",
         {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
          "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
          "core:tray:default"}},
        {"core:app:default",
         {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
          "allow-register-listener", "allow-remove-listener"}},
        {"core:event:default", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
        {"core:image:default", {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
        {"core:menu:default",
         {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
          "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
          "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
          "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
          "allow-is-checked", "allow-set-checked", "allow-set-icon"}},
        {"core:path:default",
         {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
          "allow-extname", "allow-basename", "allow-is-absolute"}},
        {"core:resources:default", {"allow-close"}},
        {"core:tray:default",
         {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
          "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
          "allow-set-icon-as-template", "allow-set-show-menu-on-left-click"}},
        {"core:webview:default",
         {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
          "allow-internal-toggle-devtools"}},
        {"core:window:default",
         {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
          "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized",
          "allow-is-maximized", "allow-is-focused", "allow-is-decorated", "allow-is-resizable",
          "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable", "allow-is-visible",
          "allow-is-enabled", "allow-title", "allow-current-monitor", "allow-primary-monitor",
          "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
          "allow-is-always-on-top", "allow-internal-toggle-maximize"}},
        {"global-shortcut:default", {}},
        {"autostart:default", {"allow-enable", "allow-disable", "allow-is-enabled"}},
        {"store:default",
         {"allow-load", "allow-get-store", "allow-set", "allow-get", "allow-has", "allow-delete", "allow-clear",
          "allow-reset", "allow-keys", "allow-values", "allow-entries", "allow-length", "allow-reload",
          "allow-save"}},
        {"updater:default", {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
    };
    return sets;
}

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

const PermissionSet* find_set(std::string_view id) {
    for (const auto& s : permission_sets()) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

// "core:window" + "allow-start-dragging" -> "plugin:window|start_dragging".
std::string command_key(std::string_view manifest, std::string_view permission) {
    std::string key = "plugin:";
    key += manifest.starts_with("core:") ? manifest.substr(5) : manifest;
    key += '|';
    for (char c : permission.substr(std::string_view("allow-").size())) key += c == '-' ? '_' : c;
    return key;
}

void grant(AllowedCommands& table, std::string_view identifier, const CommandGrant& entry) {
    if (const PermissionSet* set = find_set(identifier)) {
        std::string_view manifest = identifier.substr(0, identifier.rfind(':'));
        for (auto member : set->members) {
            if (member.find(':') != std::string_view::npos) grant(table, member, entry);
            else grant(table, std::string(manifest) + ":" + std::string(member), entry);
        }
        return;
    }
    std::size_t colon = identifier.rfind(':');
    std::string_view manifest = identifier.substr(0, colon);
    std::string_view permission = identifier.substr(colon + 1);
    if (!permission.starts_with("allow-")) return;  // the capability grants no deny- permission
    table[command_key(manifest, permission)].push_back(entry);
}

AllowedCommands resolve_capability() {
    CommandGrant entry;
    entry.windows.assign(std::begin(kWindows), std::end(kWindows));
    AllowedCommands table;
    for (auto id : kGranted) grant(table, id, entry);
    return table;
}

}  // namespace

const AllowedCommands& allowed_commands() {
    static const AllowedCommands table = resolve_capability();
    return table;
}

bool is_plugin_command(std::string_view command) { return command.starts_with("plugin:"); }

Status check_plugin_command(const AllowedCommands& table, std::string_view label, PageContext context,
                            std::string_view command) {
    auto it = table.find(command);
    if (it != table.end()) {
        for (const auto& entry : it->second) {
            bool window = std::find(entry.windows.begin(), entry.windows.end(), label) != entry.windows.end();
            if (window && entry.context == context) return ok();
        }
    }
    return fail("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace zonvo
