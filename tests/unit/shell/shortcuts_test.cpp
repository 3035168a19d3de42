#include <gtest/gtest.h>

#include <set>

#include "bridge_test_harness.h"
#include "shell/global_shortcuts.h"

namespace zonvo {
namespace {

TEST(Shortcuts, TextsParseToModifiersAndKeysyms) {
    struct Case {
        const char* text;
        std::uint32_t modifiers;
        const char* key;
    };
    const Case cases[] = {
        {"CommandOrControl+`", kModControl, "grave"},
        {"commandorcontrol+`", kModControl, "grave"},
        {"Ctrl+Shift+Space", kModControl | kModShift, "space"},
        {"Alt+F12", kModAlt, "F12"},
        {"super+a", kModSuper, "a"},
        {"Meta+Z", kModSuper, "z"},
        {"Cmd+KeyQ", kModSuper, "q"},
        {"Control + Alt + Delete", kModControl | kModAlt, "Delete"},
        {"F5", 0, "F5"},
        {"F24", 0, "F24"},
        {"Shift+Digit7", kModShift, "7"},
        {"Ctrl+PageUp", kModControl, "Prior"},
        {"Ctrl+pagedown", kModControl, "Next"},
        {"Alt+Return", kModAlt, "Return"},
        {"Alt+Enter", kModAlt, "Return"},
        {"Ctrl+Esc", kModControl, "Escape"},
        {"Ctrl+-", kModControl, "minus"},
        {"Ctrl+=", kModControl, "equal"},
        {"Ctrl+[", kModControl, "bracketleft"},
        {"Ctrl+]", kModControl, "bracketright"},
        {"Ctrl+\\", kModControl, "backslash"},
        {"Ctrl+;", kModControl, "semicolon"},
        {"Ctrl+'", kModControl, "apostrophe"},
        {"Ctrl+,", kModControl, "comma"},
        {"Ctrl+.", kModControl, "period"},
        {"Ctrl+/", kModControl, "slash"},
        {"Option+Up", kModAlt, "Up"},
        {"Ctrl+Ctrl+A", kModControl, "a"},
    };
    for (const auto& c : cases) {
        auto k = parse_shortcut(c.text);
        ASSERT_TRUE(k.has_value()) << c.text << ": " << k.error();
        EXPECT_EQ(k->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(k->key, c.key) << c.text;
    }
}

TEST(Shortcuts, BadTextsAreRefusedWithTheReason) {
    struct Case {
        const char* text;
        const char* error;
    };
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
        if (held_elsewhere.count(key.key)) return fail("the key combination is already registered by another application");
        std::uint32_t id = next++;
        grabbed[id] = key;
        return id;
    }
    void ungrab(std::uint32_t id) override { grabbed.erase(id); }

    std::set<std::string> held_elsewhere;
    std::map<std::uint32_t, ShortcutKey> grabbed;
    std::uint32_t next = 100;
};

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
    ASSERT_EQ(grabber.grabbed.size(), 1u);
    std::uint32_t id = grabber.grabbed.begin()->first;

    // Held down: the key repeats; only the first press and the release count.
    for (bool pressed : {true, true, true, false, false, true, false}) h.hub().shortcuts().key_event(id, pressed);
    h.hub().shortcuts().key_event(id + 1, true);  // not ours

    auto got = h.pushed_to("minibar");
    std::string shortcut = R"("shortcut":"CommandOrControl+`","id":)" + std::to_string(id);
    EXPECT_EQ(got, (std::vector<std::string>{
        R"({"kind":"channel","id":9,"index":0,"message":{)" + shortcut + R"(,"state":"Pressed"}})",
        R"({"kind":"channel","id":9,"index":1,"message":{)" + shortcut + R"(,"state":"Released"}})",
        R"({"kind":"channel","id":9,"index":2,"message":{)" + shortcut + R"(,"state":"Pressed"}})",
        R"({"kind":"channel","id":9,"index":3,"message":{)" + shortcut + R"(,"state":"Released"}})"}));
    EXPECT_TRUE(h.pushed_to("main").empty());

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
    EXPECT_EQ(reg(R"(["Alt+A","F9"])"),
              R"({"kind":"reply","id":1,"ok":false,"error":"Failed to register shortcut \"F9\": the key combination is already registered by another application"})");
    EXPECT_TRUE(grabber.grabbed.empty());

    EXPECT_EQ(reg(R"(["Alt+A"])"), R"({"kind":"reply","id":1,"ok":true,"value":null})");
    // The same combination written another way is the same shortcut.
    EXPECT_EQ(reg(R"(["alt+a"])"),
              R"({"kind":"reply","id":1,"ok":false,"error":"Failed to register shortcut \"alt+a\": already registered"})");
    EXPECT_EQ(reg(R"(["Alt+Nope"])"),
              R"({"kind":"reply","id":1,"ok":false,"error":"Invalid shortcut \"Alt+Nope\": unknown key \"Nope\""})");
    EXPECT_EQ(h.invoke("minibar", msg(2, "plugin:global-shortcut|register", R"({"shortcuts":["F1"],"handler":5})")),
              R"({"kind":"reply","id":2,"ok":false,"error":"invalid args `handler` for command `plugin:global-shortcut|register`: expected a channel"})");

    // Unregistering is idempotent; then the combination is free again.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(h.invoke("minibar", msg(3, "plugin:global-shortcut|unregister", R"({"shortcuts":["Alt+A"]})")),
                  R"({"kind":"reply","id":3,"ok":true,"value":null})");
    }
    EXPECT_TRUE(grabber.grabbed.empty());
    EXPECT_EQ(reg(R"(["Alt+A","Ctrl+B"])"), R"({"kind":"reply","id":1,"ok":true,"value":null})");
    EXPECT_EQ(h.invoke("minibar", msg(4, "plugin:global-shortcut|unregister_all", "{}")),
              R"({"kind":"reply","id":4,"ok":true,"value":null})");
    EXPECT_TRUE(grabber.grabbed.empty());
}

TEST(Shortcuts, WithoutADisplayRegistrationFailsClearly) {
    testing::BridgeHarness h({});
    EXPECT_EQ(h.invoke("minibar", msg(1, "plugin:global-shortcut|register",
                                      R"({"shortcuts":["CommandOrControl+`"],"handler":"__CHANNEL__:9"})")),
              R"({"kind":"reply","id":1,"ok":false,"error":"Failed to register shortcut: global shortcuts need an X11 display"})");
}

}  // namespace
}  // namespace zonvo
