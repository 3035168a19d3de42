/*
 * Follows global hotkeys from their text to the messages a page gets. parse_shortcut turns a text
 * into modifiers, a key name and a place on the keyboard; the register command then grabs that key
 * through a ShortcutGrabber, and key_event turns presses of a grabbed id into channel messages for
 * the page that registered it. FakeGrabber takes the place of the display and plays other programs
 * that hold a key. It has to be set before the first registration, because without a grabber each
 * one is refused.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "bridge_test_harness.h"
#include "process_log.h"
#include "shell/global_shortcuts.h"

namespace zonvo {
namespace {

// Letters are found by what the layout types; every other key by its place, which is what the
// settings window recorded when the user pressed it.
TEST(Shortcuts, TextsParseToModifiersKeysymsAndPlaces) {
    struct Case {
        const char* text;
        // A bit mask of the kMod values, 0 when the text names no modifier, as in "F5".
        std::uint32_t modifiers;
        // The X keysym name, which can differ from the text: PageUp is "Prior" and PageDown is
        // "Next".
        const char* key;
        // The XKB name of the physical key. For the main block it gives row and column, so AC01 is
        // the first letter key of the home row.
        const char* position;
        // True for the letters only. Digits, signs and named keys are tied to their place.
        bool follows_layout;
    };
    // The rows also fix how loosely a text may be written. Case is ignored, spaces around the plus
    // signs are dropped, and several names give one modifier: "Meta+Z" and "Cmd+KeyQ" both yield
    // kModSuper. Naming a modifier twice sets the same bit again, so "Ctrl+Ctrl+A" equals
    // "Ctrl+A". CommandOrControl means Control here.
    const Case cases[] = {
        {"CommandOrControl+`", kModControl, "grave", "TLDE", false},
        {"commandorcontrol+`", kModControl, "grave", "TLDE", false},
        {"Ctrl+Shift+Space", kModControl | kModShift, "space", "SPCE", false},
        {"Alt+F12", kModAlt, "F12", "FK12", false},
        {"super+a", kModSuper, "a", "AC01", true},
        {"Meta+Z", kModSuper, "z", "AB01", true},
        {"Cmd+KeyQ", kModSuper, "q", "AD01", true},
        {"Ctrl+M", kModControl, "m", "AB07", true},
        {"Ctrl+P", kModControl, "p", "AD10", true},
        {"Control + Alt + Delete", kModControl | kModAlt, "Delete", "DELE", false},
        {"F5", 0, "F5", "FK05", false},
        {"F24", 0, "F24", "FK24", false},
        {"Shift+Digit7", kModShift, "7", "AE07", false},
        {"Ctrl+0", kModControl, "0", "AE10", false},
        {"Ctrl+PageUp", kModControl, "Prior", "PGUP", false},
        {"Ctrl+pagedown", kModControl, "Next", "PGDN", false},
        {"Alt+Return", kModAlt, "Return", "RTRN", false},
        {"Alt+Enter", kModAlt, "Return", "RTRN", false},
        {"Ctrl+Esc", kModControl, "Escape", "ESC", false},
        {"Ctrl+-", kModControl, "minus", "AE11", false},
        {"Ctrl+=", kModControl, "equal", "AE12", false},
        {"Ctrl+[", kModControl, "bracketleft", "AD11", false},
        {"Ctrl+]", kModControl, "bracketright", "AD12", false},
        {"Ctrl+\\", kModControl, "backslash", "BKSL", false},
        {"Ctrl+;", kModControl, "semicolon", "AC10", false},
        {"Ctrl+'", kModControl, "apostrophe", "AC11", false},
        {"Ctrl+,", kModControl, "comma", "AB08", false},
        {"Ctrl+.", kModControl, "period", "AB09", false},
        {"Ctrl+/", kModControl, "slash", "AB10", false},
        {"Option+Up", kModAlt, "Up", "UP", false},
        {"Ctrl+Right", kModControl, "Right", "RGHT", false},
        {"Ctrl+Ctrl+A", kModControl, "a", "AC01", true},
    };
    for (const auto& c : cases) {
        auto k = parse_shortcut(c.text);
        // Fatal, because the checks below reach into the result, which holds no key when parsing
        // failed.
        ASSERT_TRUE(k.has_value()) << c.text << ": " << k.error();
        EXPECT_EQ(k->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(k->key, c.key) << c.text;
        EXPECT_EQ(k->position, c.position) << c.text;
        EXPECT_EQ(k->follows_layout, c.follows_layout) << c.text;
    }
}

TEST(Shortcuts, BadTextsAreRefusedWithTheReason) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The last part is the key and whatever stands before it must be a modifier. "A+Ctrl" is
    // therefore refused for "A" as a modifier, not for "Ctrl" as a key. An empty last part reads
    // as "no key", an empty earlier one as "empty part". Function keys run from F1 to F24, so F0
    // and F25 are unknown. The message quotes the text as it was given.
    const Case cases[] = {
        {"", "Invalid shortcut \"\": no key"},
        {"Ctrl+", "Invalid shortcut \"Ctrl+\": no key"},
        {"+A", "Invalid shortcut \"+A\": empty part"},
        {"Hyper+A", "Invalid shortcut \"Hyper+A\": unknown modifier \"Hyper\""},
        {"Ctrl+Banana", "Invalid shortcut \"Ctrl+Banana\": unknown key \"Banana\""},
        {"Ctrl+F0", "Invalid shortcut \"Ctrl+F0\": unknown key \"F0\""},
        {"Ctrl+F25", "Invalid shortcut \"Ctrl+F25\": unknown key \"F25\""},
        {"A+Ctrl", "Invalid shortcut \"A+Ctrl\": unknown modifier \"A\""},
        {"Ctrl+ä", "Invalid shortcut \"Ctrl+ä\": unknown key \"ä\""},
    };
    for (const auto& c : cases) {
        auto k = parse_shortcut(c.text);
        ASSERT_FALSE(k.has_value()) << c.text;
        EXPECT_EQ(k.error(), c.error);
    }
}

// Hands out ids and refuses combinations listed as held by another program.
class FakeGrabber : public ShortcutGrabber {
public:
    Result<std::uint32_t> grab(const ShortcutKey& key) override {
        // Compares the key name alone and ignores modifiers, so an entry "F9" also refuses Ctrl+F9
        // and Control+Super+F9.
        if (held_elsewhere.count(key.key)) return fail("the key combination is already registered by another application");
        // Ids count upwards and are not given out again after an ungrab, so an old id cannot be
        // mistaken for a newer grab.
        std::uint32_t id = next++;
        grabbed[id] = key;
        return id;
    }
    void ungrab(std::uint32_t id) override { grabbed.erase(id); }

    // Key names that another program is playing to hold. Tests may change the set between
    // registrations.
    std::set<std::string> held_elsewhere;
    // What is grabbed at the moment. An empty map after a refusal or an unregister shows that
    // nothing was left behind.
    std::map<std::uint32_t, ShortcutKey> grabbed;
    std::uint32_t next = 100;
};

// Puts cmd and args into the message without escaping, so args must already be valid JSON.
std::string msg(int id, const std::string& cmd, const std::string& args) {
    return R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}";
}

TEST(Shortcuts, PressesAndReleasesReachTheRegisteringPagesChannelOnceEach) {
    testing::BridgeHarness h({});
    FakeGrabber grabber;
    h.hub().shortcuts().set_grabber(&grabber);
    EXPECT_EQ(h.invoke("minibar", msg(1, "plugin:global-shortcut|register",
                                      R"({"shortcuts":["CommandOrControl+`"],"handler":"__CHANNEL__:9"})")),
              R"({"kind":"reply","id":1,"ok":true,"value":null})");
    // Fatal, because the next line reads the first entry of the map.
    ASSERT_EQ(grabber.grabbed.size(), 1u);
    std::uint32_t id = grabber.grabbed.begin()->first;

    // Held down: the key repeats; only the first press and the release count.
    for (bool pressed : {true, true, true, false, false, true, false}) h.hub().shortcuts().key_event(id, pressed);
    h.hub().shortcuts().key_event(id + 1, true);  // not ours

    // Of the seven events, only those that change the state are passed on: the first press, the
    // fourth (release), the sixth (press) and the seventh (release). That makes four messages with
    // the indexes 0 to 3, and the foreign id adds none.
    auto got = h.pushed_to("minibar");
    // The page gets the text back exactly as it registered it, so it can match the message to its
    // own setting.
    std::string shortcut = R"("shortcut":"CommandOrControl+`","id":)" + std::to_string(id);
    EXPECT_EQ(got, (std::vector<std::string>{
        R"({"kind":"channel","id":9,"index":0,"message":{)" + shortcut + R"(,"state":"Pressed"}})",
        R"({"kind":"channel","id":9,"index":1,"message":{)" + shortcut + R"(,"state":"Released"}})",
        R"({"kind":"channel","id":9,"index":2,"message":{)" + shortcut + R"(,"state":"Pressed"}})",
        R"({"kind":"channel","id":9,"index":3,"message":{)" + shortcut + R"(,"state":"Released"}})"}));
    EXPECT_TRUE(h.pushed_to("main").empty());

    // Asked from another page and in another spelling. The answer is still true, because the
    // parsed combination is compared and not the text or the page.
    EXPECT_EQ(h.invoke("main", msg(2, "plugin:global-shortcut|is_registered", R"({"shortcut":"ctrl+`"})")),
              R"({"kind":"reply","id":2,"ok":true,"value":true})");
}

TEST(Shortcuts, TakenCombinationsAreRefusedAndNothingIsLeftHalfRegistered) {
    testing::BridgeHarness h({});
    FakeGrabber grabber;
    grabber.held_elsewhere.insert("F9");
    h.hub().shortcuts().set_grabber(&grabber);
    auto reg = [&](const std::string& shortcuts) {
        return h.invoke("minibar", msg(1, "plugin:global-shortcut|register",
                                       R"({"shortcuts":)" + shortcuts + R"(,"handler":"__CHANNEL__:3"})"));
    };
    // Alt+A can be grabbed before F9 is refused. The call succeeds or fails as a whole, so the
    // grab of Alt+A has to be given back.
    EXPECT_EQ(reg(R"(["Alt+A","F9"])"),
              R"({"kind":"reply","id":1,"ok":false,"error":"Failed to register shortcut \"F9\": the key combination is already registered by another application"})");
    EXPECT_TRUE(grabber.grabbed.empty());

    // Succeeds only if the failed call above also left no record of Alt+A, as a second
    // registration is refused.
    EXPECT_EQ(reg(R"(["Alt+A"])"), R"({"kind":"reply","id":1,"ok":true,"value":null})");
    // The same combination written another way is the same shortcut.
    EXPECT_EQ(reg(R"(["alt+a"])"),
              R"({"kind":"reply","id":1,"ok":false,"error":"Failed to register shortcut \"alt+a\": already registered"})");
    EXPECT_EQ(reg(R"(["Alt+Nope"])"),
              R"({"kind":"reply","id":1,"ok":false,"error":"Invalid shortcut \"Alt+Nope\": unknown key \"Nope\""})");
    // The handler has to be a channel text such as "__CHANNEL__:3". A plain number is refused and
    // F1 is not grabbed, which the empty map further down confirms.
    EXPECT_EQ(h.invoke("minibar", msg(2, "plugin:global-shortcut|register", R"({"shortcuts":["F1"],"handler":5})")),
              R"({"kind":"reply","id":2,"ok":false,"error":"invalid args `handler` for command `plugin:global-shortcut|register`: expected a channel"})");

    // Unregistering is idempotent; then the combination is free again.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(h.invoke("minibar", msg(3, "plugin:global-shortcut|unregister", R"({"shortcuts":["Alt+A"]})")),
                  R"({"kind":"reply","id":3,"ok":true,"value":null})");
    }
    EXPECT_TRUE(grabber.grabbed.empty());
    // Two combinations in one call, so that unregister_all has more than one to let go.
    EXPECT_EQ(reg(R"(["Alt+A","Ctrl+B"])"), R"({"kind":"reply","id":1,"ok":true,"value":null})");
    EXPECT_EQ(h.invoke("minibar", msg(4, "plugin:global-shortcut|unregister_all", "{}")),
              R"({"kind":"reply","id":4,"ok":true,"value":null})");
    EXPECT_TRUE(grabber.grabbed.empty());
}

// The settings window asks which hotkey the minibar holds and why the stored one is not it.
TEST(Shortcuts, TheServiceTellsWhoHoldsWhatAndWhyATextWasRefused) {
    testing::BridgeHarness h({});
    FakeGrabber grabber;
    grabber.held_elsewhere.insert("F9");
    h.hub().shortcuts().set_grabber(&grabber);
    ShortcutState& state = h.hub().shortcuts();
    auto reg = [&](const std::string& page, const std::string& text) {
        return h.invoke(page,
                        msg(1, "plugin:global-shortcut|register",
                            R"({"shortcuts":[")" + text + R"("],"handler":"__CHANNEL__:3"})"));
    };
    reg("minibar", "Alt+A");
    reg("main", "Alt+B");
    // Each page is told only of its own hotkeys, in the spelling it used.
    EXPECT_EQ(state.held_by("minibar"), std::vector<std::string>{"Alt+A"});
    EXPECT_EQ(state.held_by("main"), std::vector<std::string>{"Alt+B"});

    reg("minibar", "Ctrl+F9");
    const std::string taken =
        "Failed to register shortcut \"Ctrl+F9\": the key combination is already registered by "
        "another application";
    EXPECT_EQ(state.refusal("Ctrl+F9"), taken);
    // A text that was registered without trouble has no refusal to report.
    EXPECT_EQ(state.refusal("Alt+A"), std::nullopt);
    // A refused registration leaves the page's earlier hotkeys in place.
    EXPECT_EQ(state.held_by("minibar"), std::vector<std::string>{"Alt+A"});

    // A later refusal replaces it; a later success of the same text forgets it.
    reg("minibar", "Ctrl+Nope");
    EXPECT_EQ(state.refusal("Ctrl+F9"), std::nullopt);
    EXPECT_EQ(state.refusal("Ctrl+Nope"), "Invalid shortcut \"Ctrl+Nope\": unknown key \"Nope\"");
    // Refused once more, so that there is a refusal to forget. Without this step the check after
    // the successful try would hold already.
    reg("minibar", "Ctrl+F9");
    // The other program lets go of F9, so the same text can now be registered.
    grabber.held_elsewhere.clear();
    reg("minibar", "Ctrl+F9");
    EXPECT_EQ(state.refusal("Ctrl+F9"), std::nullopt);
    EXPECT_EQ(state.held_by("minibar"), (std::vector<std::string>{"Alt+A", "Ctrl+F9"}));

    // Without a display nothing knows what a layout prints.
    EXPECT_TRUE(state.key_labels().empty());
}

// A hotkey that does nothing has to be explained by the log: each refused registration leaves
// one warning naming the hotkey and the cause; one that succeeds leaves none.
TEST(Shortcuts, EachRefusedRegistrationIsLoggedOnceWithTheHotkeyAndTheCause) {
    // One log serves the whole test process, so the test sets a mark and looks only at what was
    // written after it.
    auto& log = testing::LogFile::instance();
    testing::BridgeHarness h({});
    FakeGrabber grabber;
    grabber.held_elsewhere.insert("F9");
    h.hub().shortcuts().set_grabber(&grabber);
    auto reg = [&](const std::string& text) {
        return h.invoke("minibar",
                        msg(1, "plugin:global-shortcut|register",
                            R"({"shortcuts":[")" + text + R"("],"handler":"__CHANNEL__:3"})"));
    };
    // The lines of the warning written since the mark.
    auto warnings = [&] {
        // Reads from the mark afresh on each call, so the count grows over the test: one line
        // after the first refusal, two after the second.
        std::vector<std::string> out;
        std::istringstream lines(log.since_mark());
        for (std::string line; std::getline(lines, line);)
            if (line.find("Hotkey could not be registered") != std::string::npos)
                out.push_back(line);
        return out;
    };
    // Only the end of a line is compared, because what precedes it is not fixed. The length is
    // checked first, since the subtraction would wrap around for a line shorter than the tail.
    auto ends_with = [](const std::string& line, const std::string& tail) {
        return line.size() >= tail.size() &&
               line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    };

    log.mark();
    reg("Control+Super+F9");
    auto lines = warnings();
    ASSERT_EQ(lines.size(), 1u) << log.since_mark();
    EXPECT_NE(lines[0].find(" WARN "), std::string::npos) << lines[0];
    // Quotes inside a value are written with a backslash, so the end of the hotkey and of the
    // error can still be told.
    EXPECT_TRUE(ends_with(
        lines[0], R"(zonvo_lib::shell: Hotkey could not be registered hotkey="Control+Super+F9" )"
                  R"(error="Failed to register shortcut \"Control+Super+F9\": the key )"
                  R"(combination is already registered by another application")"))
        << lines[0];

    // A success between two refusals. If it were logged as well, the count below would be three.
    reg("Alt+A");
    reg("Alt+Nope");
    lines = warnings();
    ASSERT_EQ(lines.size(), 2u) << log.since_mark();
    EXPECT_TRUE(ends_with(
        lines[1],
        R"(hotkey="Alt+Nope" error="Invalid shortcut \"Alt+Nope\": unknown key \"Nope\"")"))
        << lines[1];
}

// No grabber is set here, which is the state of a program without an X11 display. The refusal
// names that cause and not the hotkey, which is itself a valid one.
TEST(Shortcuts, WithoutADisplayRegistrationFailsClearly) {
    testing::BridgeHarness h({});
    EXPECT_EQ(h.invoke("minibar", msg(1, "plugin:global-shortcut|register",
                                      R"({"shortcuts":["CommandOrControl+`"],"handler":"__CHANNEL__:9"})")),
              R"({"kind":"reply","id":1,"ok":false,"error":"Failed to register shortcut: global shortcuts need an X11 display"})");
}

}  // namespace
}  // namespace zonvo
