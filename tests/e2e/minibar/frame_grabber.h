#pragma once
// Pixels of the screen read straight from the X server, fast enough to follow a window frame by
// frame (a few milliseconds for a small window, where a picture through ImageMagick takes tenths
// of a second). Also presses keys through XTest, so that a test knows to the millisecond when the
// key went down.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zonvo::testing {

struct Rgb {
    int r = 0, g = 0, b = 0;
};

struct Frame {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // rows top down, three bytes a pixel
    Rgb at(int x, int y) const;
    // Written as a binary PPM, which the file viewers and ImageMagick read.
    bool save_ppm(const std::filesystem::path& path) const;
};

class FrameGrabber {
  public:
    FrameGrabber();  // on $DISPLAY
    ~FrameGrabber();
    FrameGrabber(const FrameGrabber&) = delete;
    FrameGrabber& operator=(const FrameGrabber&) = delete;

    // The window as it shows on the screen (cut from the root window: the web view draws through
    // GL, which the window's own pixels miss); nothing when it is not mapped.
    std::optional<Frame> window(unsigned long id);
    // The whole screen.
    Frame screen();
    // Key names as XStringToKeysym takes them ("Control_L", "grave"), pressed in order or
    // released in the reverse order, flushed to the server before returning.
    void key_down(const std::vector<std::string>& keys);
    void key_up(const std::vector<std::string>& keys);

  private:
    void* display_ = nullptr;
};

// The hex window id that screen.h's window_with_role gives.
unsigned long window_id(const std::string& hex);

}  // namespace zonvo::testing
