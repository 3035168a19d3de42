#pragma once
// The desktop facilities the text subsystem reaches through the application handle. Each may be
// absent (no display), which callers treat like a failed query.
#include "platform/clipboard.h"
#include "platform/foreground_window.h"
#include "platform/keyboard.h"

namespace zonvo {

struct Desktop {
    ForegroundWindowSource* foreground = nullptr;
    Clipboard* clipboard = nullptr;
    KeySender* keys = nullptr;
};

}  // namespace zonvo
