/*
 * Queries selections and windows over one X connection held for the object's life. place() gives
 * root coordinates, which on_screen() compares with the screen size.
 */
#include "x_desktop.h"

#include <X11/Xlib.h>

#include <sstream>
#include <stdexcept>

namespace zonvo::testing {

namespace {
Display* dpy(void* d) {
    return static_cast<Display*>(d);
}
}  // namespace

std::string Place::text() const {
    std::ostringstream out;
    out << width << "x" << height << "+" << x << "+" << y;
    return out.str();
}

XDesktop::XDesktop() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("no X display");
}

XDesktop::~XDesktop() {
    XCloseDisplay(dpy(display_));
}

int XDesktop::width() const {
    return DisplayWidth(dpy(display_), DefaultScreen(dpy(display_)));
}

int XDesktop::height() const {
    return DisplayHeight(dpy(display_), DefaultScreen(dpy(display_)));
}

bool XDesktop::owned(const std::string& selection) {
    Display* d = dpy(display_);
    // A name not yet known gets a new atom, which has no owner: false.
    return XGetSelectionOwner(d, XInternAtom(d, selection.c_str(), False)) != None;
}

std::optional<Place> XDesktop::place(unsigned long window) {
    Display* d = dpy(display_);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, window, &a)) return std::nullopt;
    Place p{0, 0, a.width, a.height, a.map_state == IsViewable};
    ::Window child = 0;
    // a.x and a.y count from the parent, perhaps a window manager's frame, so the window's origin
    // is translated to the root.
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &p.x, &p.y, &child);
    return p;
}

bool XDesktop::on_screen(const Place& p) const {
    // Touching the edge is allowed: on a screen 1280 wide, x 1060 with width 220 passes and 1061
    // does not.
    return p.viewable && p.x >= 0 && p.y >= 0 && p.x + p.width <= width() &&
           p.y + p.height <= height();
}

}  // namespace zonvo::testing
