/*
 * Reads the frame sizes a window manager declares in a property on the window, and recognises the
 * event that says this property was set, after which the sizes can be read anew.
 */
#include "shell/gtk/window_frame.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status

namespace zonvo {

namespace {
constexpr const char* kFrameExtents = "_NET_FRAME_EXTENTS";
}  // namespace

std::optional<FrameBorders> declared_frame_borders(GdkWindow* window) {
    if (!window || !GDK_IS_X11_WINDOW(window)) return std::nullopt;
    GdkDisplay* display = gdk_window_get_display(window);
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left_over = 0;
    unsigned char* data = nullptr;
    // An X error, such as for a window already gone, would otherwise end the program; trapped, it
    // yields no borders.
    gdk_x11_display_error_trap_push(display);
    const int status = XGetWindowProperty(
        x, GDK_WINDOW_XID(window), gdk_x11_get_xatom_by_name_for_display(display, kFrameExtents), 0,
        4, False, XA_CARDINAL, &type, &format, &count, &left_over, &data);
    const bool trapped = gdk_x11_display_error_trap_pop(display) != 0;
    std::optional<FrameBorders> borders;
    if (status == Success && !trapped && type == XA_CARDINAL && format == 32 && count == 4 &&
        data) {
        // Xlib hands 32-bit items over as longs.
        const auto* v = reinterpret_cast<const long*>(data);
        // Implausible sizes become 0 one by one: 24 stays 24, while -1 and 10001 give 0.
        auto side = [](long n) { return n < 0 || n > 10000 ? 0 : static_cast<int>(n); };
        borders = FrameBorders{side(v[0]), side(v[1]), side(v[2]), side(v[3])};
    }
    if (data) XFree(data);
    return borders;
}

// A deleted property does not count, as it leaves nothing to read.
bool declares_frame(const GdkEventProperty* event) {
    return event && event->state == GDK_PROPERTY_NEW_VALUE &&
           event->atom == gdk_atom_intern_static_string(kFrameExtents);
}

}  // namespace zonvo
