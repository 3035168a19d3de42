/*
 * Reads what the minibar shows from a picture of the screen: the emblem's colour and whether the
 * transcript bubble holds words. Command-line tools do the X work: xwininfo gives the window's
 * place, import cuts that rectangle from the root window, and convert turns it into raw bytes.
 * Both readings start from picture(), and an empty picture ends them as Unknown or false.
 */
#include "screen.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

namespace zonvo::testing {

namespace {

// Returns what the command prints. Its exit status is dropped, so a failure shows only as missing
// text or a missing file.
std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    if (!pipe) return {};
    std::string out;
    std::array<char, 4096> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe.get())) out.append(buf.data(), n);
    return out;
}

// Gives -1 when the key is missing. stoi skips leading blanks and stops after the digits, so
// "Width: 320" followed by a line break gives 320.
int info_number(const std::string& text, const std::string& key) {
    auto pos = text.find(key);
    return pos == std::string::npos ? -1 : std::stoi(text.substr(pos + key.size()));
}

}  // namespace

bool window_viewable(const std::string& id) {
    return run("xwininfo -id " + id).find("Map State: IsViewable") != std::string::npos;
}

const char* emblem_colour_name(EmblemColour colour) {
    switch (colour) {
        case EmblemColour::Gold: return "gold";
        case EmblemColour::Red: return "red";
        case EmblemColour::Turned: return "turned";
        case EmblemColour::Unknown: break;
    }
    return "unknown";
}

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const {
        // Three bytes a pixel, row by row: (2, 1) in a picture 10 wide starts at byte 36. Nothing
        // checks the range, so callers clamp first.
        return &rgb[static_cast<std::size_t>((y * width + x) * 3)];
    }
};

// The window's picture, cut from the whole screen: the web view draws through GL, which a
// picture of the window alone misses.
Picture picture(const std::string& id, const std::filesystem::path& png) {
    auto info = run("xwininfo -id " + id);
    int w = info_number(info, "Width: "), h = info_number(info, "Height: ");
    int x = info_number(info, "Absolute upper-left X:  "), y = info_number(info, "Absolute upper-left Y:  ");
    // A window that is gone leaves both sizes at -1 and ends here.
    if (w <= 0 || h <= 0) return {};
    std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
    run("import -window root -crop " + geometry + " +repage '" + png.string() + "' 2>/dev/null");
    auto raw = png;
    raw.replace_extension(".rgb");
    run("convert '" + png.string() + "' -depth 8 'rgb:" + raw.string() + "' 2>/dev/null");
    std::ifstream in(raw, std::ios::binary);
    std::vector<unsigned char> pixels((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(raw);
    // The raw file has no header, so its length is the only check: 320x100 needs 96000 bytes. With
    // fewer, at() would read past the end.
    if (pixels.size() < static_cast<std::size_t>(w * h * 3)) return {};
    return Picture{w, h, std::move(pixels)};
}

}  // namespace

EmblemColour emblem_colour(const Frame& frame) {
    const int w = frame.width, h = frame.height;
    // The scan starts at row h - 41 and column w / 2 - 9, which are both 0 at this smallest size.
    if (w < 18 || h < 41) return EmblemColour::Unknown;
    // The 36 px button sits centred, 14 px above the window's lower edge; its 18 px emblem in its middle.
    int gold = 0, red = 0, turned = 0;
    // A margin of 9 px surrounds the emblem inside the button. In a window 100 high the rows are
    // 59 to 76.
    for (int py = h - 14 - 27; py < h - 14 - 9; ++py) {
        for (int px = w / 2 - 9; px < w / 2 + 9; ++px) {
            const Rgb c = frame.at(px, py);
            if (c.r > 130 && c.g < 70 && c.b < 70)
                ++red;
            else if (c.r > 130 && c.g > 90 && c.g < c.r && c.b < c.g)
                ++gold;
            else if (c.b > 110 && c.b > c.r + 20 && c.b > c.g)
                ++turned;
        }
    }
    const int enough = 20;
    // A tie between red and gold falls to gold: 30 of each fails the first test and passes the
    // second.
    if (red >= enough && red > gold && red > turned) return EmblemColour::Red;
    if (gold >= enough && gold > turned) return EmblemColour::Gold;
    if (turned >= enough) return EmblemColour::Turned;
    return EmblemColour::Unknown;
}

EmblemColour minibar_emblem(const std::string& id, const std::filesystem::path& png) {
    Picture p = picture(id, png);
    if (p.width == 0) return EmblemColour::Unknown;
    Frame frame{p.width, p.height, std::vector<std::uint8_t>(p.rgb.begin(), p.rgb.end())};
    return emblem_colour(frame);
}

bool minibar_shows_transcript(const std::string& id, const std::filesystem::path& png) {
    Picture p = picture(id, png);
    if (p.width == 0) return false;
    // The bubble (#1c1916, at least 60 px wide, at most 32 px high) ends 56 px above the lower edge.
    int dark = 0, light = 0;
    for (int py = std::max(0, p.height - 56 - 32); py < p.height - 56; ++py) {
        for (int px = std::max(0, p.width / 2 - 30); px < std::min(p.width, p.width / 2 + 30); ++px) {
            const unsigned char* c = p.at(px, py);
            if (std::abs(c[0] - 0x1c) < 14 && std::abs(c[1] - 0x19) < 14 && std::abs(c[2] - 0x16) < 14) ++dark;
            else if (c[0] > 90 && c[1] > 90 && c[2] > 90) ++light;  // interim words are dimmed
        }
    }
    // Dark pixels alone would be a bubble without words, and light ones alone no bubble.
    return dark >= 300 && light >= 8;
}

}  // namespace zonvo::testing
