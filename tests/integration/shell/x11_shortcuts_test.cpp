// The global-shortcut grabber on an Xvfb display under a US and a German layout: the keys a hotkey
// names by their place stay on that place whatever the layout prints there, letters follow the
// layout, and the grabber tells what the layout prints on the punctuation keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "eventually.h"
#include "shell/global_shortcuts.h"
#include "shell/gtk/x11_shortcut_grabber.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace zonvo {
namespace {

using namespace std::chrono_literals;

// Keycodes of the evdev keyboard that Xvfb describes, by the place of the key on a US keyboard.
constexpr unsigned kLeftOfOne = 49;  // TLDE: "`" on US, "^" on German
constexpr unsigned kUsY = 29;        // AD06: "y" on US, "z" on German
constexpr unsigned kUsZ = 52;        // AB01: "z" on US, "y" on German
constexpr unsigned kUsMinus = 20;    // AE11: "-" on US, "ß" on German

void use_layout(const std::string& layout) {
    ASSERT_EQ(std::system(("setxkbmap " + layout).c_str()), 0) << layout;
}

struct Presses {
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, bool>> seen;
    std::size_t count() {
        std::lock_guard g(mutex);
        return seen.size();
    }
    std::vector<std::pair<std::uint32_t, bool>> all() {
        std::lock_guard g(mutex);
        return seen;
    }
};

// Ctrl and the key with this keycode, pressed and released as a person would.
void press_with_control(Display* d, unsigned keycode) {
    KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    XTestFakeKeyEvent(d, control, True, 0);
    XTestFakeKeyEvent(d, keycode, True, 0);
    XTestFakeKeyEvent(d, keycode, False, 0);
    XTestFakeKeyEvent(d, control, False, 0);
    XSync(d, False);
}

class X11Shortcuts : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        use_layout(GetParam());
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        auto grabber = X11ShortcutGrabber::start([this](std::uint32_t id, bool pressed) {
            std::lock_guard g(presses_.mutex);
            presses_.seen.emplace_back(id, pressed);
        });
        ASSERT_TRUE(grabber) << grabber.error();
        grabber_ = std::move(*grabber);
    }

    void TearDown() override {
        grabber_.reset();
        if (display_) XCloseDisplay(display_);
        use_layout("us");
    }

    std::uint32_t grab(const std::string& text) {
        auto key = parse_shortcut(text);
        EXPECT_TRUE(key) << key.error();
        auto id = grabber_->grab(*key);
        EXPECT_TRUE(id) << text << ": " << id.error();
        return id ? *id : 0;
    }

    Display* display_ = nullptr;
    Presses presses_;
    std::unique_ptr<X11ShortcutGrabber> grabber_;
};

TEST_P(X11Shortcuts, TheDefaultHotkeyIsTheKeyLeftOfOne) {
    std::uint32_t id = grab("CommandOrControl+`");
    ASSERT_NE(id, 0u);
    press_with_control(display_, kLeftOfOne);
    ASSERT_TRUE(testing::eventually([&] { return presses_.count() == 2; }, 5s));
    EXPECT_EQ(presses_.all(),
              (std::vector<std::pair<std::uint32_t, bool>>{{id, true}, {id, false}}));
}

TEST_P(X11Shortcuts, LettersAreTheKeysThatTypeThem) {
    std::uint32_t id = grab("Control+Z");
    ASSERT_NE(id, 0u);
    const bool german = std::string(GetParam()) == "de";
    // The key that does not type Z first: nothing may come of it.
    press_with_control(display_, german ? kUsZ : kUsY);
    press_with_control(display_, german ? kUsY : kUsZ);
    ASSERT_TRUE(testing::eventually([&] { return presses_.count() >= 2; }, 5s));
    EXPECT_EQ(presses_.all(),
              (std::vector<std::pair<std::uint32_t, bool>>{{id, true}, {id, false}}));
}

TEST_P(X11Shortcuts, ThePunctuationKeysAreLabelledAsTheLayoutPrintsThem) {
    auto labels = grabber_->labels_at({"TLDE", "AE11", "BKSL", "AB09", "NOPE"});
    ASSERT_EQ(labels.size(), 5u);
    const bool german = std::string(GetParam()) == "de";
    EXPECT_EQ(labels[0], german ? "^" : "`");
    EXPECT_EQ(labels[1], german ? "\xC3\x9F" : "-");  // ß
    EXPECT_EQ(labels[2], german ? "#" : "\\");
    EXPECT_EQ(labels[3], ".");
    EXPECT_EQ(labels[4], std::nullopt);

    // The place a hotkey names is found on this keyboard.
    std::uint32_t id = grab("Control+-");
    press_with_control(display_, kUsMinus);
    ASSERT_TRUE(testing::eventually([&] { return presses_.count() == 2; }, 5s));
    EXPECT_EQ(presses_.all().front(), (std::pair<std::uint32_t, bool>{id, true}));
}

INSTANTIATE_TEST_SUITE_P(Layouts, X11Shortcuts, ::testing::Values("us", "de"));

}  // namespace
}  // namespace zonvo
