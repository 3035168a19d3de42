// The settings window captures hotkeys as modifiers plus one key name from a table it shares
// with this test. Every name of that table, alone and under every modifier the page writes, must
// pass the check before the hotkey is stored and parse for the shortcut service that registers
// it; otherwise a captured hotkey would be refused or stored but never work.
#include <gtest/gtest.h>

#include <fstream>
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

TEST(HotkeyCaptureNames, TheDefaultAndShiftedPunctuationKeepTheirKeys) {
    struct Case {
        const char* hotkey;
        const char* keysym;
    } cases[] = {
        {"Control+`", "grave"},   {"Control+Shift+=", "equal"}, {"Control+Shift+1", "1"},
        {"Alt+Shift+/", "slash"}, {"Control+Up", "Up"},         {"Control+PageDown", "Next"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_shortcut(c.hotkey);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->key, c.keysym) << c.hotkey;
    }
}

}  // namespace
}  // namespace zonvo
