#pragma once
// The pixels of a window that its page's visible boxes cover, as rectangles for the X Shape
// extension. Kept free of any toolkit so it can be checked without a display.
#include <cstdint>
#include <span>
#include <vector>

#include "core/shell.h"

namespace zonvo {

struct ShapeRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ShapeRect&) const = default;
};

// The window's device pixels whose centre lies inside a box (rounded corners included), clipped
// to the window. `scale` turns the page's pixels into device pixels. Rows with the same span
// merge, so a plain box is one rectangle and a circle a few dozen.
std::vector<ShapeRect> shape_rectangles(std::span<const VisibleBox> boxes, double scale,
                                        int window_width, int window_height);

// Whether the box is painted in a picture of the window: 32-bit premultiplied pixels with the
// alpha in the top byte (cairo's ARGB32), `stride` pixels a row, `scale` device pixels a page
// pixel. At least nine in ten pixels of the box's inner rectangle (its rounded corners and a pixel
// of edge left out) must be at least half opaque and not black (the ground of a view that paints
// on black); a box outside the picture is not painted.
bool box_painted(std::span<const std::uint32_t> pixels, int stride, int width, int height,
                 double scale, const VisibleBox& box);

}  // namespace zonvo
