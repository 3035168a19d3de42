// The settings window captures hotkeys as modifiers plus one key name from a table it shares
// with this test. Every name of that table, alone and under every modifier the page writes, must
// pass the check before the hotkey is stored and parse for the shortcut service that registers
// it; otherwise a captured hotkey would be refused or stored but never work.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/hotkey.h"
#include "core/json.h"
#include "shell/global_shortcuts.h"

namespace zonvo {
namespace {

Json capture_table() {
    std::ifstream in(ZONVO_HOTKEY_KEYS_JSON);
    return Json::parse(in, nullptr, false);
}

TEST(HotkeyCaptureNames, EveryCapturedNameIsStoredAndRegistrable) {
    Json table = capture_table();
    ASSERT_TRUE(table.is_object()) << "cannot read " << ZONVO_HOTKEY_KEYS_JSON;
    ASSERT_EQ(table.size(), 74u)
        << "every key name the back end accepts, less the aliases return and esc";

    // In the page's order; any non-empty subset may come before the key.
    const std::vector<std::string> modifiers = {"Control", "Alt", "Shift", "Super"};
    for (const auto& [code, value] : table.items()) {
        const std::string name = value.get<std::string>();
        for (unsigned mask = 1; mask < 16; ++mask) {
            std::string hotkey;
            for (unsigned bit = 0; bit < 4; ++bit)
                if (mask & (1u << bit)) hotkey += modifiers[bit] + "+";
            hotkey += name;
            SCOPED_TRACE(code + " -> " + hotkey);
            auto checked = validate_hotkey(hotkey);
            EXPECT_TRUE(checked) << checked.error();
            auto parsed = parse_shortcut(hotkey);
            EXPECT_TRUE(parsed) << parsed.error();
        }
    }
}

// The page names every key but a letter by the key's place (its `code`), so the grab must take
// that same place: the key left of 1 is "`" on every layout.
TEST(HotkeyCaptureNames, EveryNameButALetterIsGrabbedOnThePlaceItWasCapturedFrom) {
    Json table = capture_table();
    ASSERT_TRUE(table.is_object());
    // The browser's key codes and the XKB names of the same keys.
    const std::map<std::string, std::string> places = {
        {"Backquote", "TLDE"},   {"Minus", "AE11"},        {"Equal", "AE12"},
        {"BracketLeft", "AD11"}, {"BracketRight", "AD12"}, {"Backslash", "BKSL"},
        {"Semicolon", "AC10"},   {"Quote", "AC11"},        {"Comma", "AB08"},
        {"Period", "AB09"},      {"Slash", "AB10"},        {"Digit1", "AE01"},
        {"Digit0", "AE10"},      {"F1", "FK01"},           {"F12", "FK12"},
        {"Space", "SPCE"},       {"KeyA", "AC01"},         {"KeyQ", "AD01"},
        {"KeyZ", "AB01"},
    };
    for (const auto& [code, place] : places) {
        ASSERT_TRUE(table.contains(code)) << code;
        auto parsed = parse_shortcut("Control+" + table[code].get<std::string>());
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->position, place) << code;
        EXPECT_EQ(parsed->follows_layout, code.starts_with("Key")) << code;
    }
}

}  // namespace
}  // namespace zonvo
