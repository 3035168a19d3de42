/*
 * Keeps one X connection open for the object's life, and the server removes the window when that
 * connection closes. Button presses wait in its queue until clicks() drains them into a running
 * total that is never reset.
 */
#include "work_window.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <cstdlib>

namespace zonvo::testing {

namespace {
Display* dpy(void* d) {
    return static_cast<Display*>(d);
}
}  // namespace

WorkWindow::WorkWindow() : display_(XOpenDisplay(nullptr)) {
    Display* d = dpy(display_);
    XSetWindowAttributes a{};
    // Keeps a window manager from framing or moving it.
    a.override_redirect = True;
    a.event_mask = ButtonPressMask;
    // Packs 8 bits per channel: 46, 139, 87 becomes 0x2E8B57.
    a.background_pixel = (static_cast<unsigned long>(kWorkColour.r) << 16) |
                         (static_cast<unsigned long>(kWorkColour.g) << 8) |
                         static_cast<unsigned long>(kWorkColour.b);
    int screen = DefaultScreen(d);
    window_ = XCreateWindow(d, DefaultRootWindow(d), 0, 0, DisplayWidth(d, screen),
                            DisplayHeight(d, screen), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWEventMask | CWBackPixel, &a);
    XMapWindow(d, window_);
    XSync(d, False);
}

WorkWindow::~WorkWindow() {
    XCloseDisplay(dpy(display_));
}

int WorkWindow::clicks() {
    Display* d = dpy(display_);
    // The round trip brings in presses the server has already sent; False keeps them queued for
    // the loop.
    XSync(d, False);
    while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == ButtonPress) ++clicks_;
    }
    return clicks_;
}

void WorkWindow::lower() {
    XLowerWindow(dpy(display_), window_);
    XSync(dpy(display_), False);
}

bool WorkWindow::shaped(const std::string& id) {
    int bounding = 0, clip = 0, bx, by, cx, cy;
    unsigned bw, bh, cw, ch;
    XShapeQueryExtents(dpy(display_), std::stoul(id, nullptr, 16), &bounding, &bx, &by, &bw, &bh,
                       &clip, &cx, &cy, &cw, &ch);
    // Only the bounding shape counts; a clip shape alone gives false.
    return bounding != 0;
}

}  // namespace zonvo::testing
