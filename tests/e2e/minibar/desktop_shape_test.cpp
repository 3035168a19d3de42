// The minibar on an X11 desktop with and without a compositing manager, in the real app: the user's
// work is a full-screen window of one colour below it. Without a compositing manager only what the
// page draws may show and take clicks; with one (xcompmgr) the window is whole and see-through.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "desktop_ui.h"
#include "dictation_checks.h"
#include "screen.h"
#include "work_window.h"

namespace zonvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path app_binary() {
    return fs::path(std::getenv("ZONVO_BINARY_DIR")) / "src/app/zonvo";
}

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return check();
}

// The minibar's error bubble: solid #b91c1c.
bool is_bubble_red(Pixel p) {
    return p.r > 160 && p.r < 205 && p.g < 50 && p.b < 50;
}

class MinibarShape : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = artifacts();
        // Toggle: a stray click on the button would start a recording, never a hold.
        rig_.seed_settings(dictation_settings("Toggle"));
        rig_.start_app({app_binary().string(), "--loopback-door"}, {"recording-state-changed"});
        ASSERT_TRUE(
            eventually([&] { return !(minibar_ = window_with_role("minibar")).empty(); }, 30s));
        ASSERT_TRUE(rig_.wait_for_shortcut(kHotkey, 30s))
            << "the minibar page did not register its hotkey";
        ASSERT_TRUE(eventually(
            [&] {
                return minibar_emblem(minibar_, dir_ / "minibar-idle.png") == EmblemColour::Gold;
            },
            20s));
        auto box = window_box(minibar_);
        ASSERT_TRUE(box);
        box_ = *box;
        move_pointer_away();
        // The record button: 36 px, centred, 14 px above the lower edge.
        button_ =
            Box{box_.width / 2 - 18, box_.height - 14 - 36, box_.width / 2 + 17, box_.height - 15};
    }

    void TearDown() override {
        if (HasFailure()) ADD_FAILURE() << "app log:\n" << rig_.app_log();
    }

    std::optional<Picture> picture(const std::string& name) {
        return picture_of(minibar_, dir_ / (name + ".png"));
    }

    // Pixels of the window outside the `shown` boxes that are not the work below (the first few
    // named), or nothing.
    std::string hidden_work(const Picture& p, const std::vector<Box>& shown) {
        std::string out;
        int count = 0;
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) {
                const Box pixel{x, y, x, y};
                if (is_work(Rgb{p.at(x, y).r, p.at(x, y).g, p.at(x, y).b}) ||
                    std::ranges::any_of(shown, [&](const Box& b) { return b.overlaps(pixel); }))
                    continue;
                if (++count <= 5) {
                    Pixel c = p.at(x, y);
                    out += " (" + std::to_string(x) + "," + std::to_string(y) +
                           ")=" + std::to_string(c.r) + "/" + std::to_string(c.g) + "/" +
                           std::to_string(c.b);
                }
            }
        }
        return count ? std::to_string(count) + " pixels, such as" + out : "";
    }

    // Whether a click at a point of the minibar's window reaches the work below.
    bool click_reaches_work(int x, int y) {
        int before = work_.clicks();
        click_at(minibar_, x, y);
        return eventually([&] { return work_.clicks() > before; }, 1500ms);
    }

    // The button, and the badge just below it.
    Box button_area() const {
        return Box{button_.left - 4, button_.top - 4, button_.right + 4, box_.height - 1};
    }

    // Hovered, the button shows its hotkey's tooltip.
    static void move_pointer_away() {
        run_quietly({"xdotool", "mousemove", "0", "0"});
        std::this_thread::sleep_for(200ms);
    }

    WorkWindow work_;  // mapped before the app, so the app's windows lie above it
    DictationRig rig_;
    fs::path dir_;
    std::string minibar_;
    WindowBox box_;
    Box button_;
};

TEST_F(MinibarShape, WithoutACompositorOnlyWhatThePageDrawsShows) {
    EXPECT_TRUE(eventually([&] { return work_.shaped(minibar_); }, 10s));
    std::string around;
    EXPECT_TRUE(eventually(
        [&] {
            auto p = picture("idle-over-work");
            around = p ? hidden_work(*p, {button_area()}) : "no picture";
            return around.empty();
        },
        5s))
        << "the minibar hides the work around its button: " << around;

    // Beside the button the click is the work's; on it, the minibar's.
    const int beside_x = button_.left - 30, button_y = (button_.top + button_.bottom) / 2;
    EXPECT_TRUE(click_reaches_work(beside_x, button_y));
    EXPECT_TRUE(click_reaches_work(6, 6));
    // A dictation started and ended with clicks on the button.
    const int button_x = (button_.left + button_.right) / 2;
    EXPECT_FALSE(click_reaches_work(button_x, button_y));
    ASSERT_TRUE(rig_.client().wait_for("recording-state-changed", 10s, [](const Json& p) {
        return p.value("isRecording", false);
    })) << "a click on the button started nothing";
    ASSERT_TRUE(rig_.microphone().wait_for_reader(10s));
    rig_.microphone().feed(rig_.speech());
    EXPECT_FALSE(click_reaches_work(button_x, button_y));
    ASSERT_TRUE(rig_.window().wait_for_pastes(1, 30s)) << "the dictation delivered nothing";
    move_pointer_away();

    // A bubble shows above the button: it is drawn and takes clicks; gone, the work is back. The
    // web view renders in software and may paint late on a busy machine: the error is told again
    // until its bubble is seen.
    auto tell_error = [&] {
        rig_.client().invoke(
            "plugin:event|emit",
            Json{{"event", "recording-error"},
                 {"payload", {{"type", "unknown"}, {"message", "Microphone not found"}}}});
        return std::chrono::steady_clock::now();
    };
    auto told = tell_error();
    Box bubble;
    std::string stray;
    EXPECT_TRUE(eventually(
        [&] {
            if (std::chrono::steady_clock::now() - told > 3s) told = tell_error();
            auto p = picture("bubble-over-work");
            if (!p) return false;
            bubble = bounding_box(*p, Box{0, 0, p->width - 1, button_.top - 1}, is_bubble_red);
            // Its rounded corners are drawn just outside its red box.
            Box drawn{bubble.left - 1, bubble.top - 1, bubble.right + 1, bubble.bottom + 1};
            stray = hidden_work(*p, {drawn, button_area()});
            return !bubble.empty() && stray.empty();
        },
        10s))
        << "bubble " << describe(bubble) << "; outside it and the button: " << stray;
    ASSERT_FALSE(bubble.empty());
    const int bubble_x = (bubble.left + bubble.right) / 2,
              bubble_y = (bubble.top + bubble.bottom) / 2;
    EXPECT_FALSE(click_reaches_work(bubble_x, bubble_y)) << "the bubble let a click through";
    // Off the bubble the pointer is off the window, though inside its rectangle: the page is told
    // it left, and its hover (the hotkey's tooltip once the bubble goes) ends.
    run_quietly(
        {"xdotool", "mousemove", std::to_string(box_.x + 6), std::to_string(box_.y + button_y)});

    // It goes after 5 s.
    EXPECT_TRUE(eventually(
        [&] {
            auto p = picture("bubble-gone");
            stray = p ? hidden_work(*p, {button_area()}) : "no picture";
            return stray.empty();
        },
        10s))
        << "after the bubble: " << stray;
    EXPECT_TRUE(click_reaches_work(bubble_x, bubble_y));
}

TEST_F(MinibarShape, ACompositorThatStartsGetsTheWholeWindowAndOneThatStopsTheCut) {
    ASSERT_TRUE(eventually([&] { return work_.shaped(minibar_); }, 10s));
    const int beside_x = button_.left - 30, button_y = (button_.top + button_.bottom) / 2;
    {
        ChildProcess compositor({"xcompmgr"}, dir_ / "xcompmgr.log");
        EXPECT_TRUE(eventually([&] { return !work_.shaped(minibar_); }, 10s))
            << "the window stayed cut under a compositing manager";
        // The compositing manager blends the clear pixels with the work (the button's glow tints
        // it around the button); they take the pointer as the page's own area.
        const Box glow{button_.left - 20, button_.top - 20, button_.right + 20, box_.height - 1};
        std::string stray;
        EXPECT_TRUE(eventually(
            [&] {
                auto p = picture("composited");
                stray = p ? hidden_work(*p, {glow}) : "no picture";
                return stray.empty();
            },
            5s))
            << "with a compositing manager: " << stray;
        EXPECT_FALSE(click_reaches_work(beside_x, button_y));
        // The clear area is the window's handle: pressed and moved, it drags the window.
        const int px = box_.x + beside_x, py = box_.y + button_y;
        run_quietly({"xdotool", "mousemove", std::to_string(px), std::to_string(py), "mousedown",
                     "1", "sleep", "0.5", "mousemove", std::to_string(px - 60),
                     std::to_string(py - 40), "sleep", "0.3", "mouseup", "1"});
        EXPECT_TRUE(eventually(
            [&] {
                auto now = window_box(minibar_);
                return now && now->x == box_.x - 60 && now->y == box_.y - 40;
            },
            5s))
            << "the clear area no longer drags the window";
        EXPECT_TRUE(compositor.running());
    }
    EXPECT_TRUE(eventually([&] { return work_.shaped(minibar_); }, 10s))
        << "the window stayed whole after the compositing manager stopped";
    EXPECT_TRUE(click_reaches_work(beside_x, button_y));
}

}  // namespace
}  // namespace zonvo::testing
