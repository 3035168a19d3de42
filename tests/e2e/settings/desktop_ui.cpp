/*
 * Drives windows by running X command line tools and measures what they draw. Input goes out
 * through xdotool, and window geometry comes back as text from xwininfo. picture_of turns a
 * window's area of the screen into RGB bytes, which the later functions scan for tinted shapes,
 * lines of text, gaps and contrast. Keys go to whichever window holds the focus, so focus_window
 * has to come before press_keys or type_text.
 */
#include "desktop_ui.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

#include "child_process.h"

namespace zonvo::testing {

namespace {

// Runs the command through a shell and collects its standard output until end of file. A pipe that
// cannot be opened gives an empty string, and the exit status is dropped, so callers judge success
// by the text or the files produced.
std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    if (!pipe) return {};
    std::string out;
    std::array<char, 4096> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe.get()))
        out.append(buf.data(), n);
    return out;
}

// Reads the number right behind the first occurrence of `key`; std::stoi stops at the first
// character that is not a digit. A missing key gives -1, which window_box rejects when it is a
// width or height.
int info_number(const std::string& text, const std::string& key) {
    auto pos = text.find(key);
    return pos == std::string::npos ? -1 : std::stoi(text.substr(pos + key.size()));
}

}  // namespace

std::optional<WindowBox> window_box(const std::string& id) {
    auto info = run("xwininfo -id " + id);
    WindowBox box{info_number(info, "Absolute upper-left X:  "),
                  info_number(info, "Absolute upper-left Y:  "), info_number(info, "Width: "),
                  info_number(info, "Height: ")};
    // Only the size decides: a position may rightly be negative when a window hangs over the
    // screen's edge.
    if (box.width <= 0 || box.height <= 0) return std::nullopt;
    return box;
}

// No --sync anywhere: xdotool then waits for a change that never comes when nothing had to change.
void focus_window(const std::string& id) {
    run_quietly({"xdotool", "windowfocus", id});
    // Gives the focus change time to take effect, since keys sent too early could reach the window
    // focused before.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

void press_keys(const std::vector<std::string>& keys) {
    std::vector<std::string> argv{"xdotool", "key", "--delay", "60"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    run_quietly(argv);
}

void type_text(const std::string& text) {
    run_quietly({"xdotool", "type", "--delay", "20", text});
}

void click_at(const std::string& id, int x, int y, int button) {
    // The position is read anew for each click because xdotool moves in screen coordinates: point
    // 10,20 of a window at 300,100 becomes 310,120.
    auto box = window_box(id);
    if (!box) return;
    run_quietly({"xdotool", "mousemove", std::to_string(box->x + x), std::to_string(box->y + y)});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    run_quietly({"xdotool", "click", std::to_string(button)});
}

// Rows lie one after another, three bytes per pixel: in a picture 100 wide, pixel (2,1) starts at
// byte (100 + 2) * 3 = 306. Nothing checks the range, so callers clip first.
Pixel Picture::at(int x, int y) const {
    const unsigned char* p = &rgb[static_cast<std::size_t>((y * width + x) * 3)];
    return {p[0], p[1], p[2]};
}

std::optional<Picture> picture_of(const std::string& id, const std::filesystem::path& png) {
    auto box = window_box(id);
    if (!box) return std::nullopt;
    // Cut from the whole screen: the web view draws through GL, which a picture of the window
    // misses.
    std::string geometry = std::to_string(box->width) + "x" + std::to_string(box->height) + "+" +
                           std::to_string(box->x) + "+" + std::to_string(box->y);
    run("import -window root -crop " + geometry + " +repage '" + png.string() + "' 2>/dev/null");
    auto raw = png;
    raw.replace_extension(".rgb");
    // The raw file is bare 8-bit RGB without a header, so its dimensions have to come from the
    // window box.
    run("convert '" + png.string() + "' -depth 8 'rgb:" + raw.string() + "' 2>/dev/null");
    std::ifstream in(raw, std::ios::binary);
    Picture picture{box->width, box->height,
                    std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), {})};
    std::filesystem::remove(raw);
    // Too few bytes means that a tool failed or that part of the window lay off screen and the
    // crop came out smaller. An 800x600 window needs 1,440,000 bytes.
    if (picture.rgb.size() < static_cast<std::size_t>(picture.width * picture.height * 3))
        return std::nullopt;
    return picture;
}

std::string describe(const Box& box) {
    if (box.empty()) return "(nothing)";
    std::ostringstream out;
    out << "x " << box.left << ".." << box.right << ", y " << box.top << ".." << box.bottom;
    return out.str();
}

Box bounding_box(const Picture& picture, const Box& region,
                 const std::function<bool(Pixel)>& accept) {
    Box found;
    // Starts inside out, with left and top past the picture and right and bottom at -1, so the
    // first accepted pixel sets all four sides. If none is accepted, right stays below left.
    found.left = picture.width;
    found.top = picture.height;
    for (int y = std::max(0, region.top); y <= std::min(picture.height - 1, region.bottom); ++y) {
        for (int x = std::max(0, region.left); x <= std::min(picture.width - 1, region.right);
             ++x) {
            if (!accept(picture.at(x, y))) continue;
            found.left = std::min(found.left, x);
            found.right = std::max(found.right, x);
            found.top = std::min(found.top, y);
            found.bottom = std::max(found.bottom, y);
        }
    }
    if (found.right < found.left) return Box{};
    return found;
}

int sidebar_active_item_top(const Picture& picture) {
    // The accent tint of the active item.
    auto is_accent = [](Pixel p) { return p.b > 90 && p.b > p.r + 40 && p.b > p.g + 20; };
    // Looks only at the leftmost 180 columns, so blue elsewhere on the page is not taken for the
    // sidebar's item.
    Box tint = bounding_box(picture, Box{0, 0, 179, picture.height - 1}, is_accent);
    return tint.empty() ? -1 : tint.top;
}

namespace {

int channel_sum(Pixel p) {
    return p.r + p.g + p.b;
}

// Takes a copy because nth_element reorders it. An even count gives the upper middle value: 10,
// 40, 20, 30 gives 30.
int median_of(std::vector<int> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

Box clipped(const Picture& picture, const Box& region) {
    return Box{std::max(0, region.left), std::max(0, region.top),
               std::min(picture.width - 1, region.right),
               std::min(picture.height - 1, region.bottom)};
}

// Undoes the sRGB curve, giving light intensity from 0 to 1: channel 128 becomes about 0.216.
double linear(int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(Pixel p) {
    return 0.2126 * linear(p.r) + 0.7152 * linear(p.g) + 0.0722 * linear(p.b);
}

}  // namespace

std::vector<Box> ink_bands(const Picture& picture, const Box& region, int threshold) {
    const Box r = clipped(picture, region);
    std::vector<Box> bands;
    bool open = false;
    for (int y = r.top; y <= r.bottom; ++y) {
        std::vector<int> row;
        for (int x = r.left; x <= r.right; ++x) row.push_back(channel_sum(picture.at(x, y)));
        // Each row has its own background, so a row filled evenly with one colour counts as blank,
        // whatever the colour.
        const int background = median_of(row);
        bool ink = false;
        for (int v : row) ink = ink || std::abs(v - background) > threshold;
        // A band opens at the first ink row after a blank one and grows while ink continues. It
        // keeps the region's full width, not that of the ink.
        if (ink && !open) bands.push_back(Box{r.left, y, r.right, y});
        if (ink) bands.back().bottom = y;
        open = ink;
    }
    return bands;
}

std::vector<int> blank_runs(const Picture& picture, const Box& region, int threshold) {
    const Box r = clipped(picture, region);
    std::vector<int> all;
    for (int y = r.top; y <= r.bottom; ++y) {
        for (int x = r.left; x <= r.right; ++x) all.push_back(channel_sum(picture.at(x, y)));
    }
    // One background serves the whole region, unlike in ink_bands, so a column filled by a
    // letter's stem still stands out as ink.
    const int background = median_of(all);
    std::vector<int> runs;
    int blank = -1;  // no ink seen yet
    for (int x = r.left; x <= r.right; ++x) {
        bool ink = false;
        for (int y = r.top; y <= r.bottom; ++y)
            ink = ink || std::abs(channel_sum(picture.at(x, y)) - background) > threshold;
        if (ink) {
            // A run is stored only once ink follows it, which leaves out both margins. With # for
            // ink, the columns .#..##. give just {2}.
            if (blank > 0) runs.push_back(blank);
            blank = 0;
        } else if (blank >= 0) {
            ++blank;
        }
    }
    return runs;
}

double contrast_ratio(Pixel a, Pixel b) {
    const double la = luminance(a), lb = luminance(b);
    // Putting the lighter colour on top makes the order of arguments irrelevant: white and black
    // give 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double text_contrast(const Picture& picture, const Box& region) {
    const Box r = clipped(picture, region);
    std::vector<Pixel> pixels;
    for (int y = r.top; y <= r.bottom; ++y) {
        for (int x = r.left; x <= r.right; ++x) pixels.push_back(picture.at(x, y));
    }
    // With no pixels there is no median; 1 is the ratio of a colour to itself.
    if (pixels.empty()) return 1;
    auto middle = pixels.begin() + pixels.size() / 2;
    std::nth_element(pixels.begin(), middle, pixels.end(),
                     [](Pixel a, Pixel b) { return luminance(a) < luminance(b); });
    const Pixel background = *middle;
    double best = 1;
    for (Pixel p : pixels) best = std::max(best, contrast_ratio(p, background));
    return best;
}

std::set<std::string> shown_top_level_windows() {
    std::set<std::string> shown;
    std::istringstream tree(run("xwininfo -root -children"));
    bool listing = false;  // the children follow the line "N children:"
    for (std::string line; std::getline(tree, line);) {
        if (!listing) {
            // Matches "child" so that a single child counts too. Lines before it are skipped
            // because they hold the root window's own id.
            listing = line.find("child") != std::string::npos;
            continue;
        }
        auto at = line.find("0x");
        if (at == std::string::npos) continue;
        std::string id = line.substr(at, line.find(' ', at) - at);
        // The tree also lists unmapped windows, so each one is asked for its state. One that
        // closes in the meantime reports none and is left out.
        if (run("xwininfo -id " + id).find("Map State: IsViewable") != std::string::npos)
            shown.insert(id);
    }
    return shown;
}

}  // namespace zonvo::testing
