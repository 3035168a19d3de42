#pragma once
// Our own connections to the X server, with protocol errors caught per connection instead of
// ending the process (Xlib's default), and passed on to any earlier handler for other connections.
#include <string>

#include "core/result.h"
#include "platform/x11_headers.h"

namespace zonvo {

class X11Display {
public:
    // Opens $DISPLAY. Fails with "cannot open X display ..." when there is none.
    static Result<X11Display> open();
    X11Display(X11Display&& other) noexcept;
    X11Display& operator=(X11Display&& other) noexcept;
    ~X11Display();

    Display* get() const { return display_; }
    Atom atom(const char* name) const;
    std::string atom_name(Atom atom) const;

private:
    explicit X11Display(Display* display) : display_(display) {}
    Display* display_ = nullptr;
};

// Collects the protocol errors of one connection on this thread while it lives.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits for the server to have handled every request so far; then the first error's code, or 0.
    int sync();
    // The error's text, e.g. "BadWindow (invalid Window parameter)".
    std::string describe(int code) const;

private:
    friend int on_x_error(Display*, XErrorEvent*);
    Display* display_;
    int first_error_ = 0;
    X11ErrorTrap* outer_;
};

}  // namespace zonvo
