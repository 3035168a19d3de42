#pragma once
// The desktop facilities on X11, each connecting to the display on first use, so a process
// without a display still starts and only these operations fail.
#include "platform/desktop.h"
#include "platform/x11_clipboard.h"
#include "platform/x11_foreground_window.h"
#include "platform/x11_keyboard.h"

namespace zonvo {

struct X11Desktop {
    X11ForegroundWindow foreground;
    X11Clipboard clipboard;
    X11KeySender keys;
    Desktop desktop{&foreground, &clipboard, &keys};
};

}  // namespace zonvo
