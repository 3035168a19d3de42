// Pastes and command keys on keyboard layouts with and without Latin letters, into a real GTK text
// view and a real xterm on the test's own X display (with-xvfb.sh), the layout set with setxkbmap:
// the dictation arrives whole, the program sees Control+v (not the key's letter of another
// alphabet), and the keyboard is left as it was: the same map, the same group, no key down.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "eventually.h"
#include "paste_soak.h"
#include "paste_targets.h"
#include "platform/x11_clipboard.h"
#include "platform/x11_keyboard.h"
#include "temp_home.h"
#include "text/text_injection.h"
#include "text/voice_commands.h"

// Last: Xlib defines names (Status) that the headers above use; ours is the one meant below.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "keyboard_layouts.h"
#undef Status

namespace zonvo {
namespace {

using namespace std::chrono_literals;
using testing::active_group;
using testing::Connection;
using testing::eventually;
using testing::GtkTextTarget;
using testing::keymap_text;
using testing::keys_down;
using testing::Layout;
using testing::use_layout;
using testing::XtermTarget;

// `ru` has no Latin letter at all; `us,ru` with ru active has them only in the group not in use;
// `de` swaps y and z; `fr` moves a, z, q, w and m.
const Layout kLayouts[] = {
    {"us", "us", 0}, {"ru", "ru", 0}, {"us_ru_with_ru_active", "us,ru", 1},
    {"de", "de", 0}, {"fr", "fr", 0},
};

// Everything a program may read of the keyboard: the whole keymap as xkbcomp writes it out, the
// core protocol's key map and modifier map, and the active group.
struct KeyboardState {
    std::string keymap;
    std::vector<KeySym> core_map;
    std::vector<KeyCode> modifier_map;
    int group = 0;
    bool operator==(const KeyboardState&) const = default;
};

KeyboardState keyboard_state() {
    KeyboardState s;
    s.keymap = keymap_text();
    EXPECT_NE(s.keymap.find("xkb_symbols"), std::string::npos) << "xkbcomp wrote no keymap";
    Connection c;
    int min = 0, max = 0, per_code = 0;
    XDisplayKeycodes(c.d, &min, &max);
    KeySym* map = XGetKeyboardMapping(c.d, static_cast<KeyCode>(min), max - min + 1, &per_code);
    s.core_map.assign(map, map + (max - min + 1) * per_code);
    XFree(map);
    XModifierKeymap* modifiers = XGetModifierMapping(c.d);
    s.modifier_map.assign(modifiers->modifiermap,
                          modifiers->modifiermap + 8 * modifiers->max_keypermod);
    XFreeModifiermap(modifiers);
    s.group = active_group();
    return s;
}

// Control+v as the program saw it: the v key pressed with Control held, not merely the key where
// v is in some other group.
bool saw_control_v(GtkTextTarget& target) {
    for (const auto& key : target.key_presses()) {
        if (key == GtkTextTarget::PressedKey{"v", true}) return true;
    }
    return false;
}

std::vector<GtkTextTarget::PressedKey> without_modifiers(
    const std::vector<GtkTextTarget::PressedKey>& keys) {
    std::vector<GtkTextTarget::PressedKey> out;
    for (const auto& key : keys) {
        if (!key.keyval.starts_with("Control_")) out.push_back(key);
    }
    return out;
}

std::string dictation(int n) {
    return "Съешь же ещё этих мягких французских булок, and the quick brown fox jumps over the "
           "lazy dog: é ß ü " +
           std::to_string(n) + ". ";
}

class KeyboardLayouts : public ::testing::TestWithParam<Layout> {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through tests/support/with-xvfb.sh";
        use_layout(GetParam());
    }
    void TearDown() override { std::system("setxkbmap -layout us"); }

    testing::TempHome home_;
};

TEST_P(KeyboardLayouts, ADictationArrivesWholeInGtkAndInXterm) {
    const KeyboardState before = keyboard_state();
    X11Clipboard clipboard;
    X11KeySender keys;
    {
        GtkTextTarget gtk(home_.root());
        for (int n : {1, 2}) {
            auto pasted = inject_text(clipboard, keys, dictation(n));
            ASSERT_TRUE(pasted) << pasted.error();
        }
        const std::string expected = dictation(1) + dictation(2);
        EXPECT_TRUE(eventually([&] { return gtk.received() == expected; }, 10s))
            << "received: " << gtk.received();
        EXPECT_TRUE(saw_control_v(gtk));
        EXPECT_TRUE(keys_down().empty());
        EXPECT_TRUE(keyboard_state() == before) << "the keyboard map or group changed";
    }
    {
        XtermTarget xterm(home_.root());
        auto pasted = inject_text(clipboard, keys, dictation(3));
        ASSERT_TRUE(pasted) << pasted.error();
        EXPECT_TRUE(eventually([&] { return xterm.received() == dictation(3); }, 10s))
            << "received: " << xterm.received();
    }
    EXPECT_TRUE(keys_down().empty());
    EXPECT_TRUE(keyboard_state() == before) << "the keyboard map or group changed";
}

TEST_P(KeyboardLayouts, CommandKeysReachTheWindowAsTheirOwnKeys) {
    const KeyboardState before = keyboard_state();
    X11KeySender keys;
    GtkTextTarget gtk(home_.root());
    for (const char* spoken : {"select all", "new line", "undo", "tab"}) {
        EXPECT_TRUE(detect_voice_command(keys, spoken, {}).executed) << spoken;
    }
    const std::vector<GtkTextTarget::PressedKey> expected = {
        {"a", true}, {"Return", false}, {"z", true}, {"Tab", false}};
    EXPECT_TRUE(eventually([&] { return without_modifiers(gtk.key_presses()).size() >= 4; }, 10s));
    EXPECT_EQ(without_modifiers(gtk.key_presses()), expected);
    EXPECT_TRUE(keys_down().empty());
    // A key code lent for them goes back in the background, a while after.
    EXPECT_TRUE(eventually([&] { return keyboard_state() == before; }, 10s))
        << "the keyboard map or group changed";
}

// Passes every key on to the real sender, but answers a failure for the v key: for its press once
// it went down, or for its release instead of letting it up, once or every time.
class FailingV : public KeySender {
  public:
    enum class Fault { PressWentDown, ReleaseOnce, ReleaseAlways };
    explicit FailingV(Fault fault) : fault_(fault) {}

    Status press(const Key& key) override {
        auto sent = real_.press(key);
        if (key == Key::typing(U'v') && fault_ == Fault::PressWentDown) return fail("press failed");
        return sent;
    }
    Status release(const Key& key) override {
        if (key == Key::typing(U'v') && (fault_ == Fault::ReleaseAlways || !released_once_)) {
            released_once_ = true;
            if (fault_ != Fault::PressWentDown) return fail("release failed");
        }
        return real_.release(key);
    }
    void begin_use() override { real_.begin_use(); }
    Status end_use(std::chrono::milliseconds read_time) override {
        return real_.end_use(read_time);
    }

  private:
    X11KeySender real_;
    Fault fault_;
    bool released_once_ = false;
};

class CyrillicKeyboard : public KeyboardLayouts {};

// Many pastes one after another, into a program that acts on each Control+V late too.
TEST_P(CyrillicKeyboard, EveryPasteOfASoakArrives) {
    struct Case {
        testing::PasteTarget target;
        int busy_ms;
        int count;
    };
    for (const Case& c :
         {Case{testing::PasteTarget::GtkTextView, 0, 20}, Case{testing::PasteTarget::Xterm, 0, 20},
          Case{testing::PasteTarget::GtkTextView, 400, 6}}) {
        testing::SoakOptions options;
        options.target = c.target;
        options.count = c.count;
        options.work_dir = home_.root() / ("soak" + std::to_string(c.busy_ms));
        options.target_busy_ms = c.busy_ms;
        auto counts = testing::run_paste_soak(options);
        EXPECT_EQ(counts.arrived, c.count) << testing::describe(counts);
        EXPECT_EQ(counts.failed, 0);
        EXPECT_EQ(counts.not_restored, 0);
    }
}

TEST_P(CyrillicKeyboard, AFailedKeyLeavesTheKeyboardAsItWas) {
    const KeyboardState before = keyboard_state();
    X11Clipboard clipboard;
    for (auto fault : {FailingV::Fault::PressWentDown, FailingV::Fault::ReleaseOnce,
                       FailingV::Fault::ReleaseAlways}) {
        FailingV keys(fault);
        auto pasted = inject_text(clipboard, keys, "Привет");
        ASSERT_FALSE(pasted);
        EXPECT_TRUE(pasted.error() == "Key error: press failed" ||
                    pasted.error() == "Key error: release failed")
            << pasted.error();
        EXPECT_TRUE(keys_down().empty()) << "a key stayed down, fault " << static_cast<int>(fault);
        EXPECT_TRUE(keyboard_state() == before) << "fault " << static_cast<int>(fault);
    }
}

// A program that is busy while the keys come (stopped here) reads them later, after the paste
// has given up waiting for it and after a command's keys are long sent: a key code lent for them
// is still there when it does, and goes back afterwards.
TEST_P(CyrillicKeyboard, AProgramBusyWhileTheKeysComeStillReadsThem) {
    const KeyboardState before = keyboard_state();
    X11Clipboard clipboard;
    X11KeySender keys;
    GtkTextTarget gtk(home_.root());
    // The user's own copy, which goes back after the paste: the late program is served what the
    // clipboard held at the time of its key.
    X11Clipboard user;
    ASSERT_TRUE(user.set(ClipboardContents::from_text("the user's own")));

    ASSERT_EQ(kill(gtk.pid(), SIGSTOP), 0);
    auto pasted = inject_text(clipboard, keys, dictation(1));
    ASSERT_EQ(kill(gtk.pid(), SIGCONT), 0);
    ASSERT_TRUE(pasted) << pasted.error();
    EXPECT_TRUE(eventually([&] { return gtk.received() == dictation(1); }, 10s))
        << "received: " << gtk.received();

    ASSERT_EQ(kill(gtk.pid(), SIGSTOP), 0);
    EXPECT_TRUE(detect_voice_command(keys, "new line", {}).executed);
    EXPECT_TRUE(detect_voice_command(keys, "select all", {}).executed);
    ASSERT_EQ(kill(gtk.pid(), SIGCONT), 0);
    const std::vector<GtkTextTarget::PressedKey> expected = {
        {"v", true}, {"Return", false}, {"a", true}};
    EXPECT_TRUE(eventually([&] { return without_modifiers(gtk.key_presses()) == expected; }, 10s));
    EXPECT_EQ(without_modifiers(gtk.key_presses()), expected);
    EXPECT_TRUE(eventually([&] { return keyboard_state() == before; }, 10s))
        << "the keyboard map stayed changed";
    EXPECT_TRUE(keys_down().empty());
}

// A later use that needs no time of its own, such as a paste another program took at once, leaves
// a busy program's loan in place until that program has had its time to read its keys.
TEST_P(CyrillicKeyboard, AQuickLaterUseLeavesABusyProgramItsLentKey) {
    const KeyboardState before = keyboard_state();
    X11KeySender keys;
    GtkTextTarget gtk(home_.root());
    ASSERT_EQ(kill(gtk.pid(), SIGSTOP), 0);
    EXPECT_TRUE(detect_voice_command(keys, "select all", {}).executed);
    keys.begin_use();
    EXPECT_TRUE(keys.end_use(std::chrono::milliseconds(0)));
    ASSERT_EQ(kill(gtk.pid(), SIGCONT), 0);
    const std::vector<GtkTextTarget::PressedKey> expected = {{"a", true}};
    EXPECT_TRUE(eventually([&] { return without_modifiers(gtk.key_presses()) == expected; }, 10s));
    EXPECT_EQ(without_modifiers(gtk.key_presses()), expected);
    EXPECT_TRUE(eventually([&] { return keyboard_state() == before; }, 10s))
        << "the keyboard map stayed changed";
    EXPECT_TRUE(keys_down().empty());
}

// With every key code in use there is none to lend: the paste says so, and changes nothing.
TEST_P(CyrillicKeyboard, AMapWithoutAFreeKeyCodeSaysSo) {
    {
        Connection c;
        int min = 0, max = 0, per_code = 0;
        XDisplayKeycodes(c.d, &min, &max);
        KeySym* map = XGetKeyboardMapping(c.d, static_cast<KeyCode>(min), max - min + 1, &per_code);
        for (int code = min; code <= max; ++code) {
            bool empty = true;
            for (int i = 0; i < per_code; ++i)
                empty = empty && map[(code - min) * per_code + i] == NoSymbol;
            KeySym filler = XK_F35;
            if (empty) XChangeKeyboardMapping(c.d, code, 1, &filler, 1);
        }
        XFree(map);
        XSync(c.d, False);
    }
    const KeyboardState before = keyboard_state();
    X11Clipboard clipboard;
    X11KeySender keys;
    auto pasted = inject_text(clipboard, keys, "Привет");
    ASSERT_FALSE(pasted);
    EXPECT_EQ(pasted.error(),
              "Key error: no key types U+0076 on the current keyboard layout, and its map has no "
              "free key code to lend it");
    EXPECT_TRUE(keys_down().empty());
    EXPECT_TRUE(keyboard_state() == before);
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeyboardLayouts, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Russian, CyrillicKeyboard, ::testing::Values(kLayouts[1]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zonvo
