#include "main_window_view.h"

#include <algorithm>

namespace zonvo::testing {

namespace {

int brightest(Rgb p) {
    return std::max({p.r, p.g, p.b});
}

bool near(Rgb p, Rgb q, int tolerance) {
    return std::abs(p.r - q.r) <= tolerance && std::abs(p.g - q.g) <= tolerance &&
           std::abs(p.b - q.b) <= tolerance;
}

// Pixels of the box that `accept` takes; the box is cut to the frame.
template <class Accept>
int count(const Frame& f, int left, int top, int right, int bottom, Accept accept) {
    int n = 0;
    for (int y = std::max(top, 0); y < std::min(bottom, f.height); ++y) {
        for (int x = std::max(left, 0); x < std::min(right, f.width); ++x) {
            if (accept(f.at(x, y))) ++n;
        }
    }
    return n;
}

}  // namespace

const char* main_window_view_name(MainWindowView view) {
    switch (view) {
        case MainWindowView::Nothing:
            return "nothing";
        case MainWindowView::Welcome:
            return "welcome";
        case MainWindowView::Settings:
            return "settings";
    }
    return "nothing";
}

MainWindowView main_window_view(const Frame& f) {
    if (f.width < 400 || f.height < 400) return MainWindowView::Nothing;
    // The page's dark background at the corner: the bare window (light grey, or black) is no page.
    const bool dark_page = brightest(f.at(12, 12)) < 60 && brightest(f.at(12, 12)) > 0;
    if (!dark_page) return MainWindowView::Nothing;
    // The sidebar's labels (#94a3b8 and lighter) stand out on its dark column.
    const int sidebar_ink =
        count(f, 8, 60, 170, f.height - 60, [](Rgb p) { return brightest(p) > 110; });
    if (sidebar_ink > 30) return MainWindowView::Settings;
    // The card (#1f2937) left and right of its content, and the heading's white letters.
    const int cx = f.width / 2, cy = f.height / 2;
    const Rgb card{31, 41, 55};
    const bool card_shown =
        near(f.at(cx - 185, cy), card, 16) && near(f.at(cx + 185, cy), card, 16);
    const int white = count(f, cx - 200, cy - 200, cx + 200, cy + 200,
                            [](Rgb p) { return p.r > 215 && p.g > 215 && p.b > 215; });
    if (card_shown && white > 150) return MainWindowView::Welcome;
    return MainWindowView::Nothing;
}

}  // namespace zonvo::testing
