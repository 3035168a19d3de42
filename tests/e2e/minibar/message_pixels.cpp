#include "message_pixels.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <vector>

#include "child_process.h"

namespace zonvo::testing::pixels {

namespace fs = std::filesystem;

std::string describe(const Box& b) {
    if (b.empty()) return "(nothing)";
    std::ostringstream out;
    out << "x " << b.left << ".." << b.right << ", y " << b.top << ".." << b.bottom;
    return out.str();
}

double luminance(Rgb c) {
    auto lin = [](int v) {
        double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

double contrast(Rgb a, Rgb b) {
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool is_black(Rgb p) {
    return std::max({p.r, p.g, p.b}) <= 6;
}

bool is_toast_ground(Rgb p) {
    int hi = std::max({p.r, p.g, p.b}), lo = std::min({p.r, p.g, p.b});
    return hi <= 42 && lo >= 10 && hi - lo <= 10;
}

bool is_bubble_ground(Rgb p) {
    return p.r > 160 && p.r < 200 && p.g < 45 && p.b < 45;
}

bool is_light_text(Rgb p) {
    return std::min({p.r, p.g, p.b}) > 150;
}

namespace {

template <class Accept>
Box bounding_box(const Frame& f, Box region, Accept accept) {
    Box found{f.width, f.height, -1, -1};
    for (int y = std::max(0, region.top); y <= std::min(f.height - 1, region.bottom); ++y) {
        for (int x = std::max(0, region.left); x <= std::min(f.width - 1, region.right); ++x) {
            if (!accept(f.at(x, y))) continue;
            found.left = std::min(found.left, x);
            found.right = std::max(found.right, x);
            found.top = std::min(found.top, y);
            found.bottom = std::max(found.bottom, y);
        }
    }
    return found.right < found.left ? Box{} : found;
}

bool ink_at(const Frame& f, int x, int y) {
    return is_light_text(f.at(x, y));
}

// Height of the first glyph (from `from_x` on) of the box's first line: the columns it spans up to
// the first column without ink, and the rows of ink in them down to the first empty row.
int first_glyph_rows(const Frame& f, const Box& box, int from_x) {
    auto ink_in_column = [&](int x) {
        for (int y = box.top; y <= box.bottom; ++y)
            if (ink_at(f, x, y)) return true;
        return false;
    };
    int first = from_x;
    while (first <= box.right && !ink_in_column(first)) ++first;
    int last = first;
    while (last + 1 <= box.right && ink_in_column(last + 1)) ++last;
    if (first > box.right) return 0;
    int top = -1, bottom = -1;
    for (int y = box.top; y <= box.bottom; ++y) {
        bool ink = false;
        for (int x = first; x <= last && !ink; ++x) ink = ink_at(f, x, y);
        if (ink && top < 0) top = y;
        if (ink) bottom = y;
        if (!ink && top >= 0) break;
    }
    return top < 0 ? 0 : bottom - top + 1;
}

// The lines of text in the box: runs of rows with ink, a single empty row (between the dot of an
// i and its stem) not ending one.
std::vector<Box> text_lines(const Frame& f, const Box& text) {
    std::vector<Box> lines;
    int gap = 2;
    for (int y = text.top; y <= text.bottom; ++y) {
        bool ink = false;
        for (int x = text.left; x <= text.right && !ink; ++x) ink = ink_at(f, x, y);
        if (!ink) {
            ++gap;
            continue;
        }
        if (gap > 1 || lines.empty()) lines.push_back(Box{text.left, y, text.right, y});
        lines.back().bottom = y;
        gap = 0;
    }
    // A stray pixel of a rounded corner is no line.
    std::erase_if(lines, [](const Box& l) { return l.height() < 4; });
    return lines;
}

// Whether the line ends in three dots side by side on its baseline: the ellipsis of a text cut
// short. A sentence's own full stop is one dot after a letter.
bool ends_in_ellipsis(const Frame& f, const Box& line) {
    struct Blob {
        int left, right, top, bottom;
    };
    std::vector<Blob> blobs;
    for (int x = line.left; x <= line.right; ++x) {
        int top = -1, bottom = -1;
        for (int y = line.top; y <= line.bottom; ++y) {
            if (!ink_at(f, x, y)) continue;
            if (top < 0) top = y;
            bottom = y;
        }
        if (top < 0) continue;
        if (!blobs.empty() && blobs.back().right == x - 1) {
            Blob& b = blobs.back();
            b.right = x;
            b.top = std::min(b.top, top);
            b.bottom = std::max(b.bottom, bottom);
        } else {
            blobs.push_back(Blob{x, x, top, bottom});
        }
    }
    if (blobs.size() < 3) return false;
    const auto last = blobs.end() - 3;
    return std::all_of(last, blobs.end(),
                       [&](const Blob& b) {
                           return b.right - b.left <= 2 && b.bottom - b.top <= 2 &&
                                  std::abs(b.bottom - blobs.back().bottom) <= 1;
                       }) &&
           blobs.back().bottom - line.top >= 5;
}

std::optional<Message> read_message(const Frame& f, const Box& region, bool (*ground)(Rgb),
                                    int text_from, int text_to) {
    Box box = bounding_box(f, region, ground);
    if (box.empty() || box.width() < 60 || box.height() < 10) return std::nullopt;
    Message m;
    m.box = box;
    Rgb brightest{0, 0, 0};
    std::map<int, int> grounds;  // packed colour -> count
    for (int y = box.top; y <= box.bottom; ++y) {
        for (int x = box.left; x <= box.right; ++x) {
            Rgb p = f.at(x, y);
            if (is_light_text(p)) {
                ++m.text_pixels;
                if (luminance(p) > luminance(brightest)) brightest = p;
            } else if (ground(p)) {
                ++grounds[(p.r << 16) | (p.g << 8) | p.b];
            }
        }
    }
    auto common = std::max_element(grounds.begin(), grounds.end(),
                                   [](auto& a, auto& b) { return a.second < b.second; });
    if (common != grounds.end()) {
        Rgb g{common->first >> 16, (common->first >> 8) & 255, common->first & 255};
        m.contrast = contrast(brightest, g);
    }
    m.glyph_rows = first_glyph_rows(f, box, box.left + text_from);
    // The text only: right of the icon or kind mark, left of the close button or rounded edge.
    const Box text{box.left + text_from, box.top + 1, box.right - text_to, box.bottom - 1};
    auto lines = text_lines(f, text);
    m.lines = static_cast<int>(lines.size());
    m.cut_short = !lines.empty() && ends_in_ellipsis(f, lines.back());
    return m;
}

}  // namespace

// The minibar's messages lie above the button, which begins 40 px from the top of the window.
std::optional<Message> toast_in(const Frame& f) {
    // Its text begins after the red mark and the padding on its left and ends before its close
    // button.
    return read_message(f, Box{0, 0, f.width - 1, f.height - 51}, is_toast_ground, 8, 16);
}

std::optional<Message> bubble_in(const Frame& f) {
    // Its text begins after the alert icon.
    return read_message(f, Box{0, 0, f.width - 1, f.height - 51}, is_bubble_ground, 24, 2);
}

int black_pixels(const Frame& f) {
    int n = 0;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) n += is_black(f.at(x, y));
    return n;
}

void save_png(const Frame& f, const fs::path& png) {
    fs::path ppm = png;
    ppm.replace_extension(".ppm");
    f.save_ppm(ppm);
    run_quietly({"convert", ppm.string(), png.string()});
    fs::remove(ppm);
}

}  // namespace zonvo::testing::pixels
