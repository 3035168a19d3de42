#include <gtest/gtest.h>

#include "app_harness.h"

namespace zonvo {
namespace {

TEST(WindowCommands, ShowHideToggleAndVisibility) {
    testing::AppHarness h;
    EXPECT_EQ(h.command("is_main_window_visible"), "false");
    EXPECT_EQ(h.command("toggle_main_window"), "true");
    EXPECT_EQ(h.shell.focused(), "main");
    EXPECT_EQ(h.command("is_main_window_visible"), "true");
    EXPECT_EQ(h.command("toggle_main_window"), "false");
    EXPECT_EQ(h.command("is_main_window_visible"), "false");
    EXPECT_EQ(h.command("show_main_window"), "null");
    EXPECT_EQ(h.command("show_main_window"), "null");
    EXPECT_EQ(h.command("hide_main_window"), "null");
    EXPECT_EQ(h.command("is_main_window_visible"), "false");

    EXPECT_EQ(h.command("hide_minibar_window"), "null");
    EXPECT_FALSE(*h.shell.is_visible("minibar"));
    ASSERT_EQ(h.command("show_main_window"), "null");
    EXPECT_EQ(h.command("show_minibar_window"), "null");
    EXPECT_TRUE(*h.shell.is_visible("minibar"));
    // The minibar never takes the keyboard: a dictation would be pasted into it.
    EXPECT_EQ(h.shell.focused(), "main");
}

TEST(WindowCommands, MissingWindowsAreNamed) {
    testing::AppHarness h;
    h.shell.request_close("minibar");
    h.shell.request_close("main");  // no close handler without the set-up step: the window goes
    struct Case {
        const char* command;
        const char* reply;
    };
    const Case cases[] = {
        {"position_minibar_bottom", "!\"Minibar window not found\""},
        {"show_minibar_window", "!\"Minibar window not found\""},
        {"hide_minibar_window", "!\"Minibar window not found\""},
        {"show_main_window", "!\"Main window not found\""},
        {"hide_main_window", "!\"Main window not found\""},
        {"toggle_main_window", "!\"Main window not found\""},
        {"is_main_window_visible", "!\"Main window not found\""},
    };
    for (const auto& c : cases) EXPECT_EQ(h.command(c.command), c.reply) << c.command;
}

TEST(WindowCommands, PositionMinibarBottom) {
    testing::AppHarness h;
    EXPECT_EQ(h.command("position_minibar_bottom"), "!\"No monitor found\"");
    h.shell.set_monitors({{0, 0, 1920, 1080, 1.0}}, 0);
    EXPECT_EQ(h.command("position_minibar_bottom"), "null");
    EXPECT_EQ(h.shell.position("minibar"), std::make_pair(1680, 926));
}

}  // namespace
}  // namespace zonvo
