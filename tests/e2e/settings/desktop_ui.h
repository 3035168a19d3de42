#pragma once
// Working the app's WebKitGTK windows as a person would, on the test's X display: keys and clicks
// through xdotool, pictures cut from the screen, and the boxes of coloured shapes found in them.
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zonvo::testing {

struct WindowBox {
    int x = 0, y = 0, width = 0, height = 0;
};
std::optional<WindowBox> window_box(const std::string& id);

// Gives the window the keyboard (there is no window manager to do it).
void focus_window(const std::string& id);
// Key names as xdotool takes them ("Tab", "Return", "ctrl+grave"), each pressed and released.
void press_keys(const std::vector<std::string>& keys);
void type_text(const std::string& text);
// A click of `button` (1 left, 3 right) at a point of the window.
void click_at(const std::string& id, int x, int y, int button = 1);

struct Pixel {
    int r, g, b;
};

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    Pixel at(int x, int y) const;
};

// Saves the window as it is on screen into `png` and returns its pixels.
std::optional<Picture> picture_of(const std::string& id, const std::filesystem::path& png);

struct Box {
    int left = 0, top = 0, right = -1, bottom = -1;  // inclusive; empty when right < left
    bool empty() const { return right < left; }
    bool overlaps(const Box& o) const {
        return !empty() && !o.empty() && left <= o.right && o.left <= right && top <= o.bottom &&
               o.top <= bottom;
    }
};
std::string describe(const Box& box);

// The smallest box holding every pixel of the region that the test accepts.
Box bounding_box(const Picture& picture, const Box& region,
                 const std::function<bool(Pixel)>& accept);

// The top of the main window's tinted sidebar item, or -1 when none shows: further down the further
// down the list the active section is.
int sidebar_active_item_top(const Picture& picture);

// Reading text in a picture. A pixel is ink when the sum of its channels differs from the
// background's (the median of the rows or columns looked at) by more than `threshold`.
// The runs of rows of `region` that hold ink, top to bottom: one per line of text or other shape.
std::vector<Box> ink_bands(const Picture& picture, const Box& region, int threshold);
// The widths of the blank column runs between the first and the last ink of `region`, left to
// right: in a line of text, the gaps between letters and between words.
std::vector<int> blank_runs(const Picture& picture, const Box& region, int threshold);
// The contrast ratio (WCAG 2) of two colours, from 1 to 21.
double contrast_ratio(Pixel a, Pixel b);
// The highest contrast any pixel of `region` has against the region's median colour: for a line
// of text, that of its fully covered pixels against its background.
double text_contrast(const Picture& picture, const Box& region);

// Top-level windows that are shown; a context menu or tooltip adds one.
std::set<std::string> shown_top_level_windows();

}  // namespace zonvo::testing
