// Dictations in the real app on keyboards whose layout has no Latin letters (ru), or has them only
// in the group not in use (us,ru with ru active): the user holds the hotkey's keys where they are
// on the keyboard, speaks into a PulseAudio source, and the words must arrive in a GTK text view
// that has the focus, with the keyboard left as it was. A picture of the screen afterwards goes to
// <build>/test-artifacts/minibar-e2e/<test>/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "dictation_checks.h"
#include "eventually.h"
#include "paste_targets.h"
#include "screen.h"

// Last: Xlib defines names (Status) that the headers above use.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "keyboard_layouts.h"

namespace zonvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path app_binary() { return fs::path(std::getenv("ZONVO_BINARY_DIR")) / "src/app/zonvo"; }

// The key with this name in the server's keymap ("LCTL", "TLDE"): where it sits on the keyboard,
// whatever it types in the layout.
KeyCode key_at(const char* position) {
    Connection c;
    XkbDescPtr xkb = XkbGetMap(c.d, 0, XkbUseCoreKbd);
    KeyCode found = 0;
    if (xkb && XkbGetNames(c.d, XkbKeyNamesMask, xkb) == Success && xkb->names) {
        for (int code = xkb->min_key_code; code <= xkb->max_key_code && !found; ++code) {
            if (std::strncmp(xkb->names->keys[code].name, position, XkbKeyNameLength) == 0)
                found = static_cast<KeyCode>(code);
        }
    }
    if (xkb) XkbFreeKeyboard(xkb, 0, True);
    return found;
}

void press(const std::vector<KeyCode>& keys, bool down) {
    Connection c;
    for (KeyCode key : keys) XTestFakeKeyEvent(c.d, key, down ? True : False, CurrentTime);
    XSync(c.d, False);
}

class LayoutDictation : public ::testing::TestWithParam<Layout> {
  protected:
    void TearDown() override {
        if (HasFailure()) ADD_FAILURE() << "app log:\n" << rig_.app_log();
        std::system("setxkbmap -layout us");
    }

    DictationRig rig_;
};

TEST_P(LayoutDictation, TheWordsArriveInAGtkWindow) {
    const Layout& layout = GetParam();
    ASSERT_NO_FATAL_FAILURE(use_layout(layout));

    const fs::path dir = artifacts();
    rig_.seed_settings(dictation_settings("PushToTalk"));
    rig_.start_app({app_binary().string(), "--loopback-door"},
                   {"recording-state-changed", "history-updated"});
    ASSERT_TRUE(eventually([&] { return !window_with_role("minibar").empty(); }, 30s));
    ASSERT_TRUE(rig_.wait_for_shortcut(kHotkey, 30s)) << "the minibar page did not register its hotkey";

    GtkTextTarget gtk(dir);
    const std::string keymap_before = keymap_text();
    ASSERT_NE(keymap_before.find("xkb_symbols"), std::string::npos);

    // Control and the key left of 1, which types ё in the Russian layout.
    const std::vector<KeyCode> hotkey{key_at("LCTL"), key_at("TLDE")};
    ASSERT_NE(hotkey[0], 0);
    ASSERT_NE(hotkey[1], 0);
    press(hotkey, true);
    ASSERT_TRUE(rig_.microphone().wait_for_reader(10s)) << "nothing records the microphone";
    rig_.microphone().feed(rig_.speech());
    press({hotkey[1], hotkey[0]}, false);

    EXPECT_TRUE(eventually([&] { return gtk.received() == rig_.script().cleaned; }, 30s))
        << "the GTK window received: \"" << gtk.received() << "\"";
    bool control_v = false;
    for (const auto& key : gtk.key_presses()) control_v = control_v || (key.keyval == "v" && key.control);
    EXPECT_TRUE(control_v) << "the window never saw Control+v";
    EXPECT_TRUE(rig_.client().wait_for("history-updated", 5s));

    // The keyboard goes back once the paste is done.
    EXPECT_TRUE(eventually(
        [&] { return keymap_text() == keymap_before; }, 5s))
        << "the keyboard map stayed changed";
    EXPECT_EQ(active_group(), layout.group);
    EXPECT_TRUE(keys_down().empty());
    EXPECT_EQ(rig_.app_log().find("Paste failed"), std::string::npos);
    std::system(("import -window root '" + (dir / "screen.png").string() + "' 2>/dev/null").c_str());
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutDictation,
                         ::testing::Values(Layout{"ru", "ru", 0},
                                           Layout{"us_ru_with_ru_active", "us,ru", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zonvo::testing
