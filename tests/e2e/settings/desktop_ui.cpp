#include "desktop_ui.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

#include "child_process.h"

namespace zonvo::testing {

namespace {

std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    if (!pipe) return {};
    std::string out;
    std::array<char, 4096> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe.get()))
        out.append(buf.data(), n);
    return out;
}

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
    if (box.width <= 0 || box.height <= 0) return std::nullopt;
    return box;
}

// No --sync anywhere: xdotool then waits for a change that never comes when nothing had to change.
void focus_window(const std::string& id) {
    run_quietly({"xdotool", "windowfocus", id});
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
    auto box = window_box(id);
    if (!box) return;
    run_quietly({"xdotool", "mousemove", std::to_string(box->x + x), std::to_string(box->y + y)});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    run_quietly({"xdotool", "click", std::to_string(button)});
}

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
    run("convert '" + png.string() + "' -depth 8 'rgb:" + raw.string() + "' 2>/dev/null");
    std::ifstream in(raw, std::ios::binary);
    Picture picture{box->width, box->height,
                    std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), {})};
    std::filesystem::remove(raw);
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

std::set<std::string> shown_top_level_windows() {
    std::set<std::string> shown;
    std::istringstream tree(run("xwininfo -root -children"));
    bool listing = false;  // the children follow the line "N children:"
    for (std::string line; std::getline(tree, line);) {
        if (!listing) {
            listing = line.find("child") != std::string::npos;
            continue;
        }
        auto at = line.find("0x");
        if (at == std::string::npos) continue;
        std::string id = line.substr(at, line.find(' ', at) - at);
        if (run("xwininfo -id " + id).find("Map State: IsViewable") != std::string::npos)
            shown.insert(id);
    }
    return shown;
}

}  // namespace zonvo::testing
