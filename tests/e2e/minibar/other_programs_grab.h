#pragma once
// Another program on the desktop that holds a key combination for itself, as a desktop's own
// shortcut would: it grabs the combination on the root window for as long as it lives.
#include <X11/Xlib.h>
#undef Status

namespace zonvo::testing {

class OtherProgramsGrab {
  public:
    OtherProgramsGrab(KeySym key, unsigned modifiers) : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        XGrabKey(display_, XKeysymToKeycode(display_, key), modifiers, DefaultRootWindow(display_),
                 True, GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
    }
    ~OtherProgramsGrab() {
        if (display_) XCloseDisplay(display_);
    }
    OtherProgramsGrab(const OtherProgramsGrab&) = delete;
    OtherProgramsGrab& operator=(const OtherProgramsGrab&) = delete;
    bool held() const { return display_ != nullptr; }

  private:
    Display* display_;
};

}  // namespace zonvo::testing
