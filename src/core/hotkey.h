#pragma once
#include <cstddef>
#include <string_view>

#include "core/result.h"

namespace zonvo {

// The longest hotkey text accepted, in bytes.
inline constexpr std::size_t kMaxHotkeyBytes = 100;

// Checks a hotkey text ("Control+Shift+A") before it is stored; the text is never rewritten.
// Errors: "Hotkey string too long", "Invalid modifier: <part>", "Invalid key: <part>".
Status validate_hotkey(std::string_view hotkey);

}  // namespace zonvo
