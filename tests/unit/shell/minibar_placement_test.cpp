#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/minibar_placement.h"
#include "app_harness.h"

namespace zonvo {

void PrintTo(const WindowPosition& p, std::ostream* out) {
    *out << "(" << p.x << ", " << p.y << ")";
}

namespace {

TEST(MinibarPlacement, CutToWholeNumbers) {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        double in;
        std::int32_t out;
    };
    const Case cases[] = {{22.999, 22}, {59.8, 59}, {-22.9, -22}, {0.0, 0}, {1e12, kMax}, {-1e12, kMin},
                          {std::nan(""), 0}, {std::numeric_limits<double>::infinity(), kMax},
                          {-std::numeric_limits<double>::infinity(), kMin}};
    for (const auto& c : cases) EXPECT_EQ(cut_to_i32(c.in), c.out) << c.in;
}

TEST(MinibarPlacement, BottomRightCornerOfTheMonitor) {
    struct Case {
        MonitorGeometry monitor;
        PhysicalSize outer;
        WindowPosition expected;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1080, 1.0}, {220, 90}, {1680, 926}},
        // The offsets are cut one by one: 13 + 59 = 72 above the bottom edge, not 73.
        {{0, 0, 1920, 1080, 1.15}, {253, 104}, {1644, 904}},
        {{0, 0, 3840, 2160, 2.0}, {440, 180}, {3360, 1852}},
        {{1920, 0, 2560, 1440, 1.0}, {220, 90}, {4240, 1286}},
        {{-1280, 200, 1280, 1024, 1.0}, {220, 90}, {-240, 1070}},
        {{0, 0, 1366, 768, 1.25}, {275, 113}, {1066, 575}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(minibar_position(c.monitor, c.outer), c.expected)
            << c.monitor.width << "x" << c.monitor.height << "@" << c.monitor.scale_factor;
    }
}

TEST(MinibarPlacement, NoPartOfTheWindowLeavesTheMonitor) {
    struct Case {
        MonitorGeometry monitor;
        PhysicalSize outer;
        WindowPosition expected;
    };
    const Case cases[] = {
        // Wider and taller than the margins allow: against the left and top edges.
        {{0, 0, 1280, 800, 1.0}, {1270, 790}, {0, 0}},
        {{1920, -300, 1280, 800, 1.0}, {1275, 760}, {1920, -300}},
        // A scale factor below zero would push it past the right and bottom edges.
        {{0, 0, 1280, 800, -1.0}, {220, 90}, {1060, 710}},
        // Larger than the monitor: its top-left corner stays on it.
        {{100, 50, 200, 100, 1.0}, {220, 90}, {100, 50}},
        {{0, 0, 200, 80, 1.0}, {220, 90}, {0, 0}},
        // Huge scale factors push it off by their margins alone.
        {{0, 0, 1280, 800, 100.0}, {220, 90}, {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(minibar_position(c.monitor, c.outer), c.expected)
            << c.outer.width << "x" << c.outer.height << " on " << c.monitor.width << "x"
            << c.monitor.height << "+" << c.monitor.x << "+" << c.monitor.y << "@"
            << c.monitor.scale_factor;
    }
}

TEST(MinibarPlacement, TheMonitorIsChosenInOrder) {
    testing::AppHarness h;
    MonitorGeometry left{0, 0, 1920, 1080, 1.0}, right{1920, 0, 2560, 1440, 1.0};

    // No monitor at all.
    auto none = position_minibar(h.app);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "No monitor found");

    // The primary monitor wins even when the minibar sits on the other one.
    h.shell.set_monitors({left, right}, 1);
    ASSERT_TRUE(h.shell.set_position("minibar", 10, 10).has_value());
    ASSERT_TRUE(position_minibar(h.app).has_value());
    EXPECT_EQ(h.shell.position("minibar"), std::make_pair(4240, 1286));

    // Without a primary: the monitor holding the window, else the first one listed.
    h.shell.set_monitors({left, right}, std::nullopt);
    ASSERT_TRUE(h.shell.set_position("minibar", 2000, 10).has_value());
    ASSERT_TRUE(position_minibar(h.app).has_value());
    EXPECT_EQ(h.shell.position("minibar"), std::make_pair(4240, 1286));
    ASSERT_TRUE(h.shell.set_position("minibar", -5000, -5000).has_value());
    ASSERT_TRUE(position_minibar(h.app).has_value());
    EXPECT_EQ(h.shell.position("minibar"), std::make_pair(1680, 926));

    h.shell.request_close("minibar");
    auto gone = position_minibar(h.app);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error(), "Minibar window not found");
}

}  // namespace
}  // namespace zonvo
