#include "shell/window_shape.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zonvo {
namespace {

// Whether the pixel lies in one of the rectangles.
bool covered(const std::vector<ShapeRect>& rects, int x, int y) {
    for (const auto& r : rects) {
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
    }
    return false;
}

long area(const std::vector<ShapeRect>& rects) {
    long a = 0;
    for (const auto& r : rects) a += static_cast<long>(r.width) * r.height;
    return a;
}

TEST(WindowShape, PlainBoxesBecomeTheirPixels) {
    struct Case {
        const char* name;
        std::vector<VisibleBox> boxes;
        double scale;
        std::vector<ShapeRect> rects;
    };
    const Case cases[] = {
        {"whole pixels", {{10, 20, 30, 5, 0}}, 1, {{10, 20, 30, 5}}},
        {"device pixels at scale 2", {{10, 20, 30, 5, 0}}, 2, {{20, 40, 60, 10}}},
        // A pixel belongs to the box when its centre does.
        {"fractional edges", {{10.4, 20.6, 5, 2}}, 1, {{10, 21, 5, 2}}},
        {"clipped to the window", {{-10, 80, 300, 40, 0}}, 1, {{0, 80, 220, 10}}},
        {"wholly outside", {{300, 10, 10, 10, 0}, {10, -50, 10, 10, 0}}, 1, {}},
        {"empty or garbage",
         {{1, 1, 0, 5, 0},
          {1, 1, 5, -2, 0},
          {NAN, 1, 5, 5, 0},
          {1, 1, INFINITY, 5, 0},
          {1e300, 1, 5, 5, 0}},
         1,
         {}},
        {"two boxes",
         {{0, 0, 10, 10, 0}, {100, 50, 20, 4, 0}},
         1,
         {{0, 0, 10, 10}, {100, 50, 20, 4}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shape_rectangles(c.boxes, c.scale, 220, 90), c.rects) << c.name;
    EXPECT_TRUE(shape_rectangles(cases[0].boxes, 0, 220, 90).empty());
    EXPECT_TRUE(shape_rectangles(cases[0].boxes, 1, 0, 0).empty());
}

TEST(WindowShape, RoundedCornersAreCutAndRowsMerge) {
    // The record button: a 36 pixel circle.
    const VisibleBox circle{92, 40, 36, 36, 18};
    for (double scale : {1.0, 2.0}) {
        auto rects = shape_rectangles({&circle, 1}, scale, static_cast<int>(220 * scale),
                                      static_cast<int>(90 * scale));
        double r = 18 * scale, cx = 110 * scale, cy = 58 * scale;
        // Exactly the pixels whose centre is inside the circle.
        for (int y = static_cast<int>(40 * scale) - 2; y < static_cast<int>(76 * scale) + 2; ++y) {
            for (int x = static_cast<int>(92 * scale) - 2; x < static_cast<int>(128 * scale) + 2;
                 ++x) {
                double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                bool inside = dx * dx + dy * dy <= r * r;
                // Pixels right on the circle may go either way.
                if (std::abs(std::sqrt(dx * dx + dy * dy) - r) < 0.01) continue;
                ASSERT_EQ(covered(rects, x, y), inside)
                    << "scale " << scale << " at " << x << "," << y;
            }
        }
        EXPECT_NEAR(static_cast<double>(area(rects)), M_PI * r * r, 2 * M_PI * r) << scale;
        // The middle rows share one span: far fewer rectangles than rows.
        EXPECT_LT(rects.size(), static_cast<std::size_t>(36 * scale)) << scale;
    }

    // A radius beyond half the box is a pill, never a larger shape.
    const VisibleBox pill{10, 10, 100, 20, 50};
    auto rects = shape_rectangles({&pill, 1}, 1, 220, 90);
    EXPECT_TRUE(covered(rects, 60, 10));
    EXPECT_TRUE(covered(rects, 10, 20));
    EXPECT_FALSE(covered(rects, 10, 10));
    EXPECT_FALSE(covered(rects, 109, 29));
    EXPECT_FALSE(covered(rects, 60, 30));
}

}  // namespace
}  // namespace zonvo

namespace zonvo {
namespace {

// A 40 x 20 picture, clear, with one grey rectangle [x0, x1) x [y0, y1) of the given alpha.
std::vector<std::uint32_t> picture_with(int x0, int y0, int x1, int y1, std::uint32_t alpha = 255,
                                        std::uint32_t grey = 0x10) {
    std::vector<std::uint32_t> p(40 * 20, 0);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            p[static_cast<std::size_t>(y * 40 + x)] = (alpha << 24) | (grey * 0x010101);
    return p;
}

TEST(WindowShape, ABoxIsPaintedWhenItsInsideIsOpaque) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> pixels;
        VisibleBox box;
        double scale;
        bool painted;
    };
    const Case cases[] = {
        {"opaque box", picture_with(10, 5, 30, 15), {10, 5, 20, 10, 0}, 1, true},
        {"its corners rounded off", picture_with(12, 5, 28, 15), {10, 5, 20, 10, 5}, 1, true},
        {"half opaque is enough", picture_with(10, 5, 30, 15, 128), {10, 5, 20, 10, 0}, 1, true},
        {"a faint glow is not", picture_with(10, 5, 30, 15, 100), {10, 5, 20, 10, 0}, 1, false},
        {"the black ground is not",
         picture_with(10, 5, 30, 15, 255, 0),
         {10, 5, 20, 10, 0},
         1,
         false},
        {"nothing painted yet", picture_with(0, 0, 0, 0), {10, 5, 20, 10, 0}, 1, false},
        // The page has drawn only the upper half of a box that is coming in.
        {"half of it", picture_with(10, 5, 30, 10), {10, 5, 20, 10, 0}, 1, false},
        {"at scale 2", picture_with(20, 10, 40, 20), {10, 5, 10, 5, 0}, 2, true},
        {"outside the picture", picture_with(0, 0, 40, 20), {30, 10, 20, 20, 0}, 1, false},
        {"garbage", picture_with(0, 0, 40, 20), {std::nan(""), 0, 5, 5, 0}, 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(box_painted(c.pixels, 40, 40, 20, c.scale, c.box), c.painted) << c.name;
    }
    EXPECT_FALSE(box_painted(std::vector<std::uint32_t>(10, ~0u), 40, 40, 20, 1, {0, 0, 5, 5, 0}))
        << "a picture shorter than its size";
}

}  // namespace
}  // namespace zonvo
