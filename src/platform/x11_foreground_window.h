#pragma once
// The focused window on X11: _NET_ACTIVE_WINDOW of the root window, its title (_NET_WM_NAME or
// WM_NAME) and the executable of its _NET_WM_PID.
#include "platform/foreground_window.h"

namespace zonvo {

class X11ForegroundWindow : public ForegroundWindowSource {
public:
    Result<ForegroundWindow> query() override;
};

}  // namespace zonvo
