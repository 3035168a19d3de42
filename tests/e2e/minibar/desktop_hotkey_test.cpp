// The user's hotkey held by another program when the app starts, in the real app on an X11 desktop
// with and without a compositing manager (xcompmgr), as a user who finished the onboarding meets
// it: only the minibar shows. Read from the X server's pixels, the minibar says which hotkey does
// not work and why, readably and whole, for as long as it does not work; its tooltip no longer
// offers the hotkey; the log has one line of it; a click on the message shows the main window on
// the Hotkey page; a hotkey that works ends it all. Pictures go to
// <build>/test-artifacts/minibar-e2e/<test>/.
#include <gtest/gtest.h>

#include <thread>

#include "desktop_ui.h"
#include "dictation_checks.h"
#include "eventually.h"
#include "frame_grabber.h"
#include "message_pixels.h"
#include "screen.h"
#include "work_window.h"
#include "x_desktop.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

#include "other_programs_grab.h"

namespace zonvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

fs::path app_binary() {
    return fs::path(std::getenv("ZONVO_BINARY_DIR")) / "src/app/zonvo";
}

const std::string kTaken = "Control+Super+F9";
const std::string kFree = "Control+Alt+K";
const std::string kLogLine = "Hotkey could not be registered hotkey=\"" + kTaken + "\"";

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The hotkey in the hover tooltip under the button: blue (#60a5fa) while it works, red
// (#fca5a5) while it does not.
bool is_working_blue(Rgb p) {
    return p.b > 200 && p.r < 140 && p.g > 130 && p.g < 200;
}
bool is_refused_pink(Rgb p) {
    return p.r > 215 && p.g > 120 && p.g < 200 && p.b > 120 && p.b < 200;
}

class MinibarHotkey : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        dir_ = artifacts();
        ASSERT_TRUE(other_.held());
        if (GetParam()) {
            compositor_ = std::make_unique<ChildProcess>(std::vector<std::string>{"xcompmgr"},
                                                         dir_ / "xcompmgr.log");
            // The app starts on a composited desktop, not one that becomes so a moment later.
            XDesktop desktop;
            ASSERT_TRUE(eventually([&] { return desktop.owned("_NET_WM_CM_S0"); }, 20s, 50ms))
                << "xcompmgr did not take the screen";
        }
        Json settings = dictation_settings("PushToTalk");
        settings["hotkey"] = kTaken;
        rig_.seed_settings(settings);
        rig_.start_app({app_binary().string(), "--loopback-door"},
                       {"navigate-to-section", "hotkey-registration-result"});
        ASSERT_TRUE(eventually([&] { return !(minibar_ = window_with_role("minibar")).empty(); },
                               30s, 50ms));
        ASSERT_TRUE(
            eventually([&] { return !(main_ = window_with_role("main")).empty(); }, 30s, 50ms));
        ASSERT_TRUE(eventually(
            [&] {
                auto f = screen_.window(window_id(minibar_));
                return f && emblem_colour(*f) == EmblemColour::Gold;
            },
            30s, 50ms));
        move_pointer_away();
    }

    void TearDown() override {
        if (HasFailure()) ADD_FAILURE() << "app log:\n" << rig_.app_log();
    }

    std::optional<Frame> frame() { return screen_.window(window_id(minibar_)); }

    // The message above the button, as the minibar shows it now.
    std::optional<pixels::Message> notice() {
        auto f = frame();
        return f ? pixels::bubble_in(*f) : std::nullopt;
    }

    static void move_pointer_away() {
        run_quietly({"xdotool", "mousemove", "0", "0"});
        std::this_thread::sleep_for(200ms);
    }

    // Puts the pointer on the record button and counts the tooltip's hotkey pixels of each colour.
    std::pair<int, int> hover_tooltip(const std::string& name) {
        auto box = window_box(minibar_);
        if (!box) return {0, 0};
        run_quietly({"xdotool", "mousemove", std::to_string(box->x + box->width / 2),
                     std::to_string(box->y + box->height - 14 - 18)});
        std::pair<int, int> counts{0, 0};
        eventually(
            [&] {
                auto f = frame();
                if (!f) return false;
                counts = {0, 0};
                // The badge hangs under the button, in the window's lowest rows.
                for (int y = f->height - 16; y < f->height; ++y) {
                    for (int x = 0; x < f->width; ++x) {
                        counts.first += is_working_blue(f->at(x, y));
                        counts.second += is_refused_pink(f->at(x, y));
                    }
                }
                if (counts.first + counts.second < 20) return false;
                pixels::save_png(*f, dir_ / (name + ".png"));
                return true;
            },
            10s, 50ms);
        move_pointer_away();
        return counts;
    }

    // The top of the main window's tinted sidebar item: further down the further down the list.
    int active_item_top(const std::string& name) {
        auto shot = picture_of(main_, dir_ / (name + ".png"));
        return shot ? sidebar_active_item_top(*shot) : -1;
    }

    WorkWindow work_;  // mapped before the app, so the app's windows lie above it
    OtherProgramsGrab other_{XK_F9, ControlMask | Mod4Mask};
    std::unique_ptr<ChildProcess> compositor_;
    DictationRig rig_;
    FrameGrabber screen_;
    fs::path dir_;
    std::string minibar_, main_;
};

TEST_P(MinibarHotkey, AHotkeyAnotherProgramHoldsIsToldOnTheMinibarUntilOneWorks) {
    // The log says which hotkey failed and why, once.
    EXPECT_TRUE(eventually([&] { return occurrences(rig_.app_log(), kLogLine) == 1; }, 10s, 50ms))
        << "no warning " << kLogLine;
    EXPECT_NE(rig_.app_log().find("already registered by another application"), std::string::npos);

    // The minibar says it, readably and whole, and keeps saying it: longer than any message of
    // the moment lasts.
    ASSERT_TRUE(eventually([&] { return notice().has_value(); }, 15s, 50ms))
        << "the minibar tells nothing of its hotkey";
    std::optional<pixels::Message> sample;
    int frames = 0, without = 0;
    for (const auto until = Clock::now() + 12s; Clock::now() < until;
         std::this_thread::sleep_for(100ms)) {
        auto f = frame();
        ++frames;
        auto m = f ? pixels::bubble_in(*f) : std::nullopt;
        if (!m) {
            if (++without == 1 && f) pixels::save_png(*f, dir_ / "notice-missing.png");
        } else if (!sample) {
            sample = m;
            pixels::save_png(*f, dir_ / "notice.png");
        }
    }
    EXPECT_EQ(without, 0) << "the message was missing from " << without << " of " << frames
                          << " frames (notice-missing.png)";
    ASSERT_TRUE(sample);
    EXPECT_GE(sample->text_pixels, 20);
    EXPECT_GE(sample->contrast, 4.5) << "text contrast";
    EXPECT_GE(sample->glyph_rows, 8) << "text too small";  // a capital of 11 px text
    EXPECT_EQ(sample->lines, 2);
    EXPECT_FALSE(sample->cut_short) << "the text ends in an ellipsis";

    // Hovered, the tooltip does not offer the hotkey as one to hold.
    auto [blue, pink] = hover_tooltip("tooltip-refused");
    EXPECT_EQ(blue, 0) << "the tooltip shows the hotkey as one that works";
    EXPECT_GT(pink, 10) << "the tooltip does not show the hotkey as refused";

    // A click on the message shows the main window on the Hotkey page.
    const std::size_t navigations = rig_.client().events("navigate-to-section").size();
    click_at(minibar_, (sample->box.left + sample->box.right) / 2,
             (sample->box.top + sample->box.bottom) / 2);
    ASSERT_TRUE(eventually([&] { return window_viewable(main_); }, 10s, 50ms))
        << "the main window did not show";
    auto navigated = rig_.client().wait_for("navigate-to-section", 10s, {}, navigations);
    ASSERT_TRUE(navigated);
    EXPECT_EQ(navigated->payload, (Json{{"section", "hotkey"}}));
    int hotkey_top = -1;
    ASSERT_TRUE(
        eventually([&] { return (hotkey_top = active_item_top("main-window")) >= 0; }, 10s, 50ms));
    std::this_thread::sleep_for(500ms);
    hotkey_top = active_item_top("main-window");
    // The Hotkey item is the fourth, below History, Transcription and Recording.
    rig_.client().invoke("plugin:event|emit", Json{{"event", "navigate-to-section"},
                                                   {"payload", {{"section", "history"}}}});
    int history_top = -1;
    EXPECT_TRUE(eventually(
        [&] {
            return (history_top = active_item_top("main-window-history")) >= 0 &&
                   history_top < hotkey_top;
        },
        5s, 50ms));
    EXPECT_GT(hotkey_top, history_top + 60) << "the main window is not on the Hotkey page";
    ASSERT_TRUE(rig_.client().invoke("hide_main_window"));
    ASSERT_TRUE(eventually([&] { return !window_viewable(main_); }, 10s, 50ms));

    // The Hotkey page stores a hotkey that works and tells the minibar: the message goes, and the
    // tooltip offers the new hotkey.
    ASSERT_TRUE(rig_.client().invoke("set_hotkey", Json{{"hotkey", kFree}}));
    ASSERT_TRUE(rig_.client().invoke("plugin:event|emit", Json{{"event", "settings-changed"},
                                                               {"payload", {{"hotkey", kFree}}}}));
    ASSERT_TRUE(rig_.wait_for_shortcut(kFree, 10s));
    // Read from a frame of the minibar: no picture tells nothing.
    auto without_notice = [&] {
        auto f = frame();
        return f && !pixels::bubble_in(*f);
    };
    EXPECT_TRUE(eventually(without_notice, 10s, 50ms)) << "the message stayed";
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(without_notice()) << "the message came back";
    auto [blue_after, pink_after] = hover_tooltip("tooltip-working");
    EXPECT_GT(blue_after, 10);
    EXPECT_EQ(pink_after, 0);
    EXPECT_EQ(occurrences(rig_.app_log(), kLogLine), 1u);
}

INSTANTIATE_TEST_SUITE_P(Desktop, MinibarHotkey, ::testing::Values(false, true),
                         [](const auto& info) {
                             return info.param ? "WithCompositor" : "WithoutCompositor";
                         });

}  // namespace
}  // namespace zonvo::testing
