#include <gtest/gtest.h>

#include "shell/permissions.h"

namespace zonvo {
namespace {

TEST(Permissions, TheCapabilityResolvesToTheAllowedCommandTable) {
    const auto& table = allowed_commands();
    std::size_t entries = 0;
    std::map<std::string, std::size_t> per_group;
    for (const auto& [key, list] : table) {
        entries += list.size();
        auto group = key.substr(7, key.find('|') - 7);
        ++per_group[group];
        for (const auto& e : list) {
            EXPECT_EQ(e.windows, (std::vector<std::string>{"main", "minibar", "overlay"})) << key;
            EXPECT_TRUE(e.webviews.empty());
            EXPECT_EQ(e.context, PageContext::Local);
        }
    }
    EXPECT_EQ(table.size(), 117u);
    EXPECT_EQ(entries, 135u);
    const std::map<std::string, std::size_t> expected_groups = {
        {"app", 7},   {"event", 4},  {"global-shortcut", 4}, {"image", 5},    {"menu", 22},     {"path", 8},
        {"resources", 1}, {"store", 14}, {"tray", 11},          {"updater", 4}, {"webview", 4}, {"window", 33},
    };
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
            EXPECT_EQ(s.error(), std::string("Command ") + c.command + " not allowed by ACL");
        }
    }
}

TEST(Permissions, RemotePagesGetNothing) {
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
