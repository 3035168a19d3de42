#pragma once
// The X server's view of the desktop: which managers run (a window manager holds "WM_S0", a
// compositing manager "_NET_WM_CM_S0") and where a window lies on the screen.
#include <optional>
#include <string>

namespace zonvo::testing {

// A window's rectangle on the screen.
struct Place {
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
    std::string text() const;  // "220x90+1040+646"
};

class XDesktop {
  public:
    XDesktop();  // on $DISPLAY
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    int width() const;
    int height() const;
    bool owned(const std::string& selection);
    std::optional<Place> place(unsigned long window);
    // Whether the place lies wholly on the screen, and the window is shown.
    bool on_screen(const Place& place) const;

  private:
    void* display_ = nullptr;
};

}  // namespace zonvo::testing
