/*
 * Turns rounded boxes into pixel rectangles that cover them, and tests whether a box's area in a
 * pixel buffer has been painted. Shape building walks each box row by row, keeps the pixels whose
 * centres lie inside and merges equal neighbouring rows. Boxes come in unscaled units and are
 * multiplied by the scale; no state is kept between calls.
 */
#include "shell/window_shape.h"

#include <algorithm>
#include <cmath>

namespace zonvo {

namespace {

// Pixel centres at c + 0.5 with left <= c + 0.5 < right.
std::pair<double, double> centre_span(double left, double right) {
    // The end is exclusive: 10.5 to 20.6 gives 10 up to 21, since centre 20.5 is still inside.
    // Spans that share an edge therefore never claim the same pixel.
    return {std::ceil(left - 0.5), std::ceil(right - 0.5)};
}

void add_box(std::vector<ShapeRect>& out, const VisibleBox& b, double scale, int window_width,
             int window_height) {
    if (!(b.width > 0) || !(b.height > 0)) return;
    double left = b.x * scale, top = b.y * scale;
    double right = left + b.width * scale, bottom = top + b.height * scale;
    // At most half the shorter side, so opposite corners cannot overlap.
    double radius = std::clamp(b.radius * scale, 0.0, std::min(right - left, bottom - top) / 2);
    auto [first_row, end_row] = centre_span(top, bottom);
    first_row = std::max(first_row, 0.0);
    end_row = std::min(end_row, static_cast<double>(window_height));
    // Rows merge only with rectangles from this index on, so an earlier box's rectangles stay
    // untouched.
    const std::size_t box_start = out.size();
    for (double row = first_row; row < end_row; ++row) {
        double centre = row + 0.5;
        double into_corner = 0;
        if (centre < top + radius)
            into_corner = top + radius - centre;
        else if (centre > bottom - radius)
            into_corner = centre - (bottom - radius);
        // Circle equation: with radius 8, the first row's centre lies 7.5 into the corner, so the
        // inset is 8 - sqrt(7.75), about 5.2, and a box at 0 starts at column 5.
        double inset =
            into_corner > 0
                ? radius - std::sqrt(std::max(0.0, radius * radius - into_corner * into_corner))
                : 0;
        auto [first_col, end_col] = centre_span(left + inset, right - inset);
        first_col = std::max(first_col, 0.0);
        end_col = std::min(end_col, static_cast<double>(window_width));
        if (end_col <= first_col) continue;
        ShapeRect r{static_cast<int>(first_col), static_cast<int>(row),
                    static_cast<int>(end_col - first_col), 1};
        // The row below an equal row widens that rectangle instead of adding one.
        if (out.size() > box_start) {
            ShapeRect& last = out.back();
            if (last.x == r.x && last.width == r.width && last.y + last.height == r.y) {
                ++last.height;
                continue;
            }
        }
        out.push_back(r);
    }
}

}  // namespace

std::vector<ShapeRect> shape_rectangles(std::span<const VisibleBox> boxes, double scale,
                                        int window_width, int window_height) {
    std::vector<ShapeRect> out;
    // The negated comparison also rejects a NaN scale.
    if (!(scale > 0) || scale > 16 || window_width <= 0 || window_height <= 0) return out;
    for (const auto& b : boxes) {
        // No window is a million pixels wide; such a box is garbage, not a shape.
        auto sane = [](double v) { return std::isfinite(v) && std::abs(v) <= 1e6; };
        if (!sane(b.x) || !sane(b.y) || !sane(b.width) || !sane(b.height) || !sane(b.radius))
            continue;
        add_box(out, b, scale, window_width, window_height);
    }
    return out;
}

// The stride counts pixels, not bytes. A tested area that is empty or reaches outside the buffer
// gives false; it is not clipped.
bool box_painted(std::span<const std::uint32_t> pixels, int stride, int width, int height,
                 double scale, const VisibleBox& box) {
    if (!(scale > 0) || width <= 0 || height <= 0 || stride < width ||
        pixels.size() < static_cast<std::size_t>(stride) * static_cast<std::size_t>(height))
        return false;
    const double radius = std::clamp(box.radius, 0.0, std::min(box.width, box.height) / 2);
    // The largest rectangle inside the rounded one leaves (1 - 1/sqrt 2) of the radius each side.
    const double inset = radius * 0.3 + 1;
    // Edges round inward, so only whole pixels count: x 0, width 100, radius 10 and scale 1.5 give
    // an inset of 4 and columns 6 to 143.
    const double left = std::ceil((box.x + inset) * scale);
    const double top = std::ceil((box.y + inset) * scale);
    const double right = std::floor((box.x + box.width - inset) * scale);
    const double bottom = std::floor((box.y + box.height - inset) * scale);
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) ||
        !std::isfinite(bottom) || right <= left || bottom <= top || left < 0 || top < 0 ||
        right > width || bottom > height)
        return false;
    std::size_t total = 0, opaque = 0;
    for (int y = static_cast<int>(top); y < static_cast<int>(bottom); ++y) {
        for (int x = static_cast<int>(left); x < static_cast<int>(right); ++x) {
            ++total;
            const std::uint32_t p =
                pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) +
                       static_cast<std::size_t>(x)];
            const std::uint32_t r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
            // Nearly black pixels count as unpainted even when opaque.
            if ((p >> 24) >= 128 && std::max({r, g, b}) > 4) ++opaque;
        }
    }
    // Nine tenths in whole numbers: 90 of 100 passes, 89 does not.
    return total > 0 && opaque * 10 >= total * 9;
}

}  // namespace zonvo
