#pragma once
// Delivers a dictation into the focused window: clipboard plus Control+V, then the user's own
// clipboard contents go back.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/clipboard.h"
#include "platform/keyboard.h"

namespace zonvo {

inline constexpr std::size_t kMaxInjectionBytes = 100000;
// What is kept of the user's clipboard while ours is on it, all formats together.
inline constexpr std::size_t kMaxSavedClipboardBytes = 64u << 20;

struct InjectionTiming {
    std::chrono::milliseconds after_set{150};
    std::chrono::milliseconds after_keys{150};
    std::chrono::milliseconds read_bound{1500};  // for the owner of the previous contents to answer
    // Beyond `after_keys`, for the focused program to take the text before the user's contents go
    // back: a busy program acts on its Control+V late, and would otherwise find nothing to paste.
    std::chrono::milliseconds delivery_bound{1000};
    // For a program that has not taken the text by then to still read the keys, which may go
    // through a key code lent for them (KeySender::end_use).
    std::chrono::milliseconds late_key_read{kKeyReadTime};
};

// Drops control characters other than tab, line feed and carriage return (C0, DEL and C1).
std::string filter_injection_text(std::string_view text);

// Error texts: "Text too long for injection: ...", "Failed to set clipboard: ...", "Key error: ...".
Status inject_text(Clipboard& clipboard, KeySender& keys, std::string_view text, const InjectionTiming& timing = {});

// The kind the page words a failed paste by (the "kind" of the command's error record): "key_error"
// when the keys could not be sent; empty for the others, whose own texts name their cause.
std::string_view injection_failure_kind(std::string_view error);

}  // namespace zonvo
