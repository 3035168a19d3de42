/*
 * Sends window commands by name through AppHarness and compares the reply text along with the
 * state of its shell. A reply is JSON text: null for a command without a result, true or false for
 * a query, and a leading ! before the JSON string of an error. Each test starts from a new
 * harness, but the commands within a test act on the same windows, so their order matters.
 */
#include <gtest/gtest.h>

#include "app_harness.h"

namespace zonvo {
namespace {

TEST(WindowCommands, ShowHideToggleAndVisibility) {
    testing::AppHarness h;
    EXPECT_EQ(h.command("is_main_window_visible"), "false");
    // The toggle answers with the visibility after the change: the hidden window gives true here,
    // and the second toggle gives false.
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
    // Main was hidden above, so it is shown again to hold the focus before the minibar appears;
    // the last check depends on that.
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
    // A new harness has no monitor, which is an error of its own even though the minibar exists.
    EXPECT_EQ(h.command("position_minibar_bottom"), "!\"No monitor found\"");
    // With this monitor the expected corner is 240 left of its right edge (1920 - 1680) and 154
    // above its bottom (1080 - 926).
    h.shell.set_monitors({{0, 0, 1920, 1080, 1.0}}, 0);
    EXPECT_EQ(h.command("position_minibar_bottom"), "null");
    EXPECT_EQ(h.shell.position("minibar"), std::make_pair(1680, 926));
}

TEST(WindowCommands, MinibarVisibleBoxesAreCheckedThenAccepted) {
    testing::AppHarness h;
    // Holds the ! and the opening quote of the JSON string but not the closing one, so each
    // refusal below ends with an escaped quote.
    const std::string bad = "!\"invalid args `boxes` for command `set_minibar_visible_boxes`: ";
    struct Case {
        const char* args;
        std::string reply;
    };
    // Seventeen well-formed boxes, so only the count can be refused.
    std::string seventeen = "[";
    for (int i = 0; i < 17; ++i) seventeen += std::string(i ? "," : "") + R"({"x":0,"y":0,"width":1,"height":1})";
    seventeen += "]";
    // Coordinates may be negative or fractional and the radius may be left out, but sizes and
    // radius must not be negative.
    const Case cases[] = {
        {R"({"boxes":[]})", "null"},
        {R"({"boxes":[{"x":92,"y":40,"width":36,"height":36,"radius":18},{"x":-4.5,"y":0.25,"width":300,"height":20}]})",
         "null"},
        {"{}", bad + "command set_minibar_visible_boxes missing required key boxes\""},
        {R"({"boxes":{"x":1}})", bad + "invalid type: map, expected a sequence\""},
        {R"({"boxes":[[1,2,3,4]]})", bad + "invalid type: sequence, expected a box record\""},
        {R"({"boxes":[{"x":1,"y":2,"width":3}]})", bad + "missing field `height`\""},
        {R"({"boxes":[{"x":"1","y":2,"width":3,"height":4}]})", bad + "field `x`: invalid type: string \\\"1\\\", expected a number\""},
        {R"({"boxes":[{"x":1,"y":2,"width":-3,"height":4}]})", bad + "field `width` is out of range\""},
        {R"({"boxes":[{"x":1,"y":2,"width":3,"height":4,"radius":-1}]})", bad + "field `radius` is out of range\""},
        {R"({"boxes":[{"x":1e300,"y":2,"width":3,"height":4}]})", bad + "field `x` is out of range\""},
    };
    for (const auto& c : cases) EXPECT_EQ(h.command("set_minibar_visible_boxes", c.args), c.reply) << c.args;
    EXPECT_EQ(h.command("set_minibar_visible_boxes", R"({"boxes":)" + seventeen + "}"), bad + "at most 16 boxes\"");
}

}  // namespace
}  // namespace zonvo
