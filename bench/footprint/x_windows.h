#pragma once
// What the footprint benchmarks read of the windows on their display.
// Include last: Xlib's macros (None, Bool, Status) would break headers included after it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>

namespace zonvo::bench {

// An X error handler for a client that looks at other programs' windows: a window may go while it
// is looked at.
inline int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

// The process a top-level window belongs to, as the window declares it in _NET_WM_PID.
inline std::optional<long> window_pid(Display* display, Window window) {
    static const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) != Success ||
        !data) {
        return std::nullopt;
    }
    std::optional<long> pid;
    if (format == 32 && count == 1)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
    return pid;
}

}  // namespace zonvo::bench
