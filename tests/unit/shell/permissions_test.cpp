/*
 * Checks which plugin commands a window may call and where that table of permissions comes from.
 * The first group of tests looks at allowed_commands(), a map from command keys to lists of
 * grants, and at check_plugin_command, which decides by window label, page context and exact
 * command name. The second group checks the manifests in permission_data() and uses
 * resolve_capability to derive a table from manifests and grant names. Totals are pinned to exact
 * numbers, so adding a command or a grant means updating the counts here as well.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "shell/permissions.h"

namespace zonvo {
namespace {

TEST(Permissions, TheCapabilityResolvesToTheAllowedCommandTable) {
    const auto& table = allowed_commands();
    std::size_t entries = 0;
    std::map<std::string, std::size_t> per_group;
    for (const auto& [key, list] : table) {
        entries += list.size();
        // Keys look like plugin:event|listen. The prefix plugin: takes 7 characters and the bar is
        // at index 12, so 12 - 7 = 5 characters from index 7 give event.
        auto group = key.substr(7, key.find('|') - 7);
        ++per_group[group];
        for (const auto& e : list) {
            // The vectors are compared whole, so the order of the three labels counts as well as
            // their presence.
            EXPECT_EQ(e.windows, (std::vector<std::string>{"main", "minibar", "overlay"})) << key;
            EXPECT_TRUE(e.webviews.empty());
            EXPECT_EQ(e.context, PageContext::Local);
        }
    }
    EXPECT_EQ(table.size(), 117u);
    // There are more entries than keys because a command can hold several grants: 117 commands
    // share 135 entries, and plugin:tray|set_icon alone has three.
    EXPECT_EQ(entries, 135u);
    const std::map<std::string, std::size_t> expected_groups = {
        {"app", 7},   {"event", 4},  {"global-shortcut", 4}, {"image", 5},    {"menu", 22},     {"path", 8},
        {"resources", 1}, {"store", 14}, {"tray", 11},          {"updater", 4}, {"webview", 4}, {"window", 33},
    };
    // Comparing whole maps also catches a group that is missing or unexpected. The expected sizes
    // add up to the 117 keys checked above.
    EXPECT_EQ(per_group, expected_groups);

    struct Count {
        const char* key;
        std::size_t entries;
    };
    const Count counts[] = {
        {"plugin:event|listen", 2},          {"plugin:event|emit_to", 2},   {"plugin:tray|new", 2},
        {"plugin:tray|set_icon", 3},         {"plugin:updater|check", 2},   {"plugin:updater|download_and_install", 2},
        {"plugin:updater|download", 1},      {"plugin:window|start_dragging", 1},
        {"plugin:global-shortcut|register", 1}, {"plugin:resources|close", 1},
    };
    for (const auto& c : counts) {
        auto it = table.find(c.key);
        // Stops before the iterator is dereferenced if the key is missing.
        ASSERT_NE(it, table.end()) << c.key;
        EXPECT_EQ(it->second.size(), c.entries) << c.key;
    }
}

TEST(Permissions, AdmissionByWindowLabel) {
    struct Case {
        const char* label;
        const char* command;
        bool admitted;
    };
    // The last rows show that nothing is normalised: another letter case in the label, a trailing
    // space in the command or a missing part after the group each lead to refusal.
    const Case cases[] = {
        {"minibar", "plugin:window|start_dragging", true},
        {"minibar", "plugin:window|internal_toggle_maximize", true},
        {"minibar", "plugin:window|maximize", false},
        {"main", "plugin:autostart|enable", false},  // in the service's default set, never granted
        {"main", "plugin:autostart|is_enabled", false},
        {"minibar", "plugin:global-shortcut|register", true},
        {"minibar", "plugin:global-shortcut|unregister_all", true},
        {"minibar", "plugin:global-shortcut|register_all", false},
        {"main", "plugin:webview|create_webview_window", false},
        {"main", "plugin:webview|create_webview", false},
        {"main", "plugin:window|create", false},
        {"main", "plugin:window|set_size", false},
        {"main", "plugin:window|set_position", false},
        {"main", "plugin:window|minimize", false},
        {"overlay", "plugin:event|emit", true},
        {"overlay", "plugin:tray|set_icon", true},
        {"main", "plugin:updater|download_and_install", true},
        {"main", "plugin:store|get", true},
        {"settings", "plugin:event|listen", false},  // a label with no grant gets no plugin command
        {"", "plugin:event|listen", false},
        {"Main", "plugin:event|listen", false},  // labels match exactly
        {"main", "plugin:event|listen ", false},
        {"main", "plugin:event", false},
    };
    for (const auto& c : cases) {
        auto s = check_plugin_command(allowed_commands(), c.label, PageContext::Local, c.command);
        EXPECT_EQ(s.has_value(), c.admitted) << c.label << " " << c.command;
        if (!c.admitted) {
            // The message repeats the command exactly as it was passed, so the row with the
            // trailing space expects that space in the error too.
            EXPECT_EQ(s.error(), std::string("Command ") + c.command + " not allowed by ACL");
        }
    }
}

TEST(Permissions, RemotePagesGetNothing) {
    // The table grants this command to main for local pages, so the page context alone causes the
    // refusal.
    auto s = check_plugin_command(allowed_commands(), "main", PageContext::Remote, "plugin:event|listen");
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), "Command plugin:event|listen not allowed by ACL");
}

TEST(Permissions, ProgramCommandsAreNotPluginCommands) {
    EXPECT_FALSE(is_plugin_command("start_recording"));
    EXPECT_FALSE(is_plugin_command("inject_text"));
    EXPECT_TRUE(is_plugin_command("plugin:event|emit"));
}

}  // namespace
}  // namespace zonvo

namespace zonvo {
namespace {

TEST(PermissionManifests, FourteenGroupsWithAnAllowAndADenyPerCommandAndOneDefaultSet) {
    const auto& data = permission_data();
    std::map<std::string, std::size_t> commands;
    std::size_t permissions = 0;
    for (const auto& m : data.manifests) {
        commands[m.key] = m.commands.size();
        // Each command brings one allow and one deny permission: the command counts below sum to
        // 185, which gives the 370 expected in total. The core manifest has no commands and adds
        // nothing.
        permissions += m.permissions().size();
        ASSERT_EQ(m.sets.size(), 1u) << m.key;
        EXPECT_EQ(m.sets[0].name, "default") << m.key;
        EXPECT_EQ(m.sets[0].description, "") << m.key;
        // Kept in a local so that the begin and end iterators used in the search come from the
        // same container.
        auto own = m.permissions();
        for (const auto& member : m.sets[0].members) {
            if (m.key == "core") continue;  // names the core groups' default sets
            EXPECT_NE(std::find(own.begin(), own.end(), member), own.end()) << m.key << " " << member;
        }
    }
    const std::map<std::string, std::size_t> expected = {
        {"autostart", 3},   {"core", 0},           {"core:app", 14},       {"core:event", 4},
        {"core:image", 5},  {"core:menu", 22},     {"core:path", 8},       {"core:resources", 1},
        {"core:tray", 11},  {"core:webview", 18},  {"core:window", 76},    {"global-shortcut", 5},
        {"store", 14},      {"updater", 4},
    };
    EXPECT_EQ(commands, expected);
    EXPECT_EQ(permissions, 370u);
    const auto& window = *std::find_if(data.manifests.begin(), data.manifests.end(),
                                       [](const auto& m) { return m.key == "core:window"; });
    auto names = window.permissions();
    EXPECT_NE(std::find(names.begin(), names.end(), "allow-set-always-on-top"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "deny-set-always-on-top"), names.end());
    // Compares addresses, not contents: a separate copy with equal entries would fail.
    EXPECT_EQ(&allowed_commands(), &data.allowed) << "the bridge's table is the one carried with the manifests";
}

TEST(PermissionManifests, TheTableIsDerivedFromTheManifests) {
    CommandGrant entry;
    entry.windows = {"main"};
    // A grant is a manifest key followed by a permission or set name. The key can contain a colon
    // itself, as in core:window with the set default.
    constexpr std::string_view grants[] = {"core:window:default", "updater:allow-check", "updater:deny-install"};
    auto manifests = permission_manifests();
    auto table = resolve_capability(manifests, grants, entry);
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->size(), 27u);  // 26 window commands and one updater command; deny- grants nothing
    // Has to be checked before the default set is changed below, because the same command is
    // expected to be present afterwards.
    EXPECT_FALSE(table->contains("plugin:window|set_size"));

    // A command added to a default set reaches the table; a grant no manifest defines fails.
    auto& window = *std::find_if(manifests.begin(), manifests.end(), [](auto& m) { return m.key == "core:window"; });
    // The permission allow-set-size turns up in the table as plugin:window|set_size: hyphens
    // become underscores, and the core: part of the manifest key is dropped.
    window.sets[0].members.push_back("allow-set-size");
    EXPECT_TRUE(resolve_capability(manifests, grants, entry)->contains("plugin:window|set_size"));
    // Four ways to be unknown: a name the updater manifest lacks, a manifest that does not exist,
    // a name core:window lacks, and a key with no name after it.
    for (std::string_view unknown : {"updater:allow-fly", "nothing:default", "core:window:extra", "updater"}) {
        // Views the loop variable as a list of one grant, without a copy; it stays valid for this
        // pass of the loop, and each bad grant is tried alone.
        auto r = resolve_capability(manifests, std::span<const std::string_view>(&unknown, 1), entry);
        ASSERT_FALSE(r) << unknown;
        EXPECT_EQ(r.error(), "Unknown permission " + std::string(unknown));
    }
}

}  // namespace
}  // namespace zonvo
