/*
 * Copies pixels out of the X root window into RGB frames and sends fake key events over the same
 * display connection. window() checks that the window is viewable and lies wholly on the screen,
 * then shares root_area() with screen(), which converts the pixels through the visual's colour
 * masks. Key presses and releases are synchronised with the server before the call returns.
 */
#include "frame_grabber.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <fstream>
#include <stdexcept>

namespace zonvo::testing {

namespace {

Display* dpy(void* d) {
    return static_cast<Display*>(d);
}

// Scales one colour field to 0..255. With mask 0xF800 the shift is 11 and the maximum 31, so a
// field of 16 becomes 16 * 255 / 31 = 131; an eight-bit field keeps its value. An empty mask
// returns early because the search for its lowest bit would not end.
int channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1u)) ++shift;
    unsigned long max = mask >> shift;
    return static_cast<int>(((pixel & mask) >> shift) * 255u / max);
}

}  // namespace

Rgb Frame::at(int x, int y) const {
    // The point must lie inside the frame. In a frame 100 wide, (2, 1) starts at byte (1 * 100 +
    // 2) * 3 = 306.
    const std::uint8_t* p = &rgb[static_cast<std::size_t>((y * width + x) * 3)];
    return {p[0], p[1], p[2]};
}

bool Frame::save_ppm(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    return static_cast<bool>(out);
}

FrameGrabber::FrameGrabber() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("no X display");
}

FrameGrabber::~FrameGrabber() {
    XCloseDisplay(dpy(display_));
}

namespace {

std::optional<Frame> root_area(Display* d, int x, int y, int width, int height) {
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    Frame frame{width, height, {}};
    frame.rgb.resize(static_cast<std::size_t>(width * height * 3));
    std::size_t at = 0;
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            unsigned long p = XGetPixel(image, col, row);
            frame.rgb[at++] = static_cast<std::uint8_t>(channel(p, image->red_mask));
            frame.rgb[at++] = static_cast<std::uint8_t>(channel(p, image->green_mask));
            frame.rgb[at++] = static_cast<std::uint8_t>(channel(p, image->blue_mask));
        }
    }
    // Frees the pixel data together with the image, so the frame must be filled by now.
    XDestroyImage(image);
    return frame;
}

}  // namespace

std::optional<Frame> FrameGrabber::window(unsigned long id) {
    Display* d = dpy(display_);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, id, &a) || a.map_state != IsViewable) return std::nullopt;
    int x = 0, y = 0;
    ::Window child = 0;
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame; the cut needs root coordinates.
    XTranslateCoordinates(d, id, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    const int screen_w = DisplayWidth(d, DefaultScreen(d)),
              screen_h = DisplayHeight(d, DefaultScreen(d));
    // XGetImage raises a BadMatch error for an area reaching beyond the root window, and Xlib's
    // default handler ends the process on that. A window partly off the screen therefore gives
    // nothing.
    if (x < 0 || y < 0 || x + a.width > screen_w || y + a.height > screen_h) return std::nullopt;
    return root_area(d, x, y, a.width, a.height);
}

Frame FrameGrabber::screen() {
    Display* d = dpy(display_);
    // A failed grab comes back as a frame of zero width and height.
    return root_area(d, 0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)))
        .value_or(Frame{});
}

void FrameGrabber::key_down(const std::vector<std::string>& keys) {
    Display* d = dpy(display_);
    for (const auto& key : keys)
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, XStringToKeysym(key.c_str())), True, CurrentTime);
    // XSync waits until the server has handled the requests, where a flush would just send them.
    XSync(d, False);
}

void FrameGrabber::key_up(const std::vector<std::string>& keys) {
    Display* d = dpy(display_);
    // Control_L and grave go up as grave, then Control_L, so the modifier outlasts the key it
    // modifies.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, XStringToKeysym(it->c_str())), False, CurrentTime);
    XSync(d, False);
}

unsigned long window_id(const std::string& hex) {
    // Takes the digits with or without a leading 0x; text without hex digits throws
    // std::invalid_argument.
    return std::stoul(hex, nullptr, 16);
}

}  // namespace zonvo::testing
