/*
 * Checks a hotkey text against two fixed lists of names. The text is split at each '+' and the
 * parts are trimmed; the last part must be a key and those before it modifiers, all compared in
 * lower case. After the length check, the first part that fails ends the work, and its error shows
 * the part trimmed but in the case it was written in.
 */
#include "core/hotkey.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/unicode.h"

namespace zonvo {

namespace {

constexpr std::array<std::string_view, 8> kModifiers = {"alt", "cmd", "ctrl", "meta", "shift", "super", "control", "command"};

// The size must equal the number of names: a larger one would pad the array with empty names, and
// "ctrl+" would then pass.
constexpr std::array<std::string_view, 76> kKeys = {
    "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12",
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t",
    "u", "v", "w", "x", "y", "z",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "space", "tab", "enter", "return", "escape", "esc", "backspace", "delete", "insert", "home", "end",
    "pageup", "pagedown", "up", "down", "left", "right",
    "`", "-", "=", "[", "]", "\\", ";", "'", ",", ".", "/"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, const std::string& lowered) {
    return std::find(names.begin(), names.end(), lowered) != names.end();
}

}  // namespace

Status validate_hotkey(std::string_view hotkey) {
    if (hotkey.size() > kMaxHotkeyBytes) return fail("Hotkey string too long");
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto plus = hotkey.find('+', start);
        parts.push_back(trim_unicode(hotkey.substr(start, plus == std::string_view::npos ? plus : plus - start)));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // A lone key such as "f5" gives one part, so no modifier is checked; an empty text gives one
    // empty part, which fails as a key below.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (!contains(kModifiers, to_lower_unicode(parts[i]))) {
            return fail("Invalid modifier: " + std::string(parts[i]));
        }
    }
    if (!contains(kKeys, to_lower_unicode(parts.back()))) {
        return fail("Invalid key: " + std::string(parts.back()));
    }
    return ok();
}

}  // namespace zonvo
