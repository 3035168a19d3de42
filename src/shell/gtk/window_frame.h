#pragma once
// The frame a window manager puts around a top-level window, as the window manager itself declares
// it (_NET_FRAME_EXTENTS). Reading the frame window's own geometry instead goes wrong while a
// window manager is still busy with a window it has just been asked to map: the frame exists, the
// window sits in it, but it has not been sized yet (a pixel or two at first).
#include <gtk/gtk.h>

#include <optional>

namespace zonvo {

// In the X server's pixels.
struct FrameBorders {
    int left = 0, right = 0, top = 0, bottom = 0;
};

// The borders the window manager declared for the window; nothing while it has declared none (no
// window manager, one that keeps to older conventions, or one that has not framed it yet).
std::optional<FrameBorders> declared_frame_borders(GdkWindow* window);

// Whether the property event declares the window's frame.
bool declares_frame(const GdkEventProperty* event);

}  // namespace zonvo
