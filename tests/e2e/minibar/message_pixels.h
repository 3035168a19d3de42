#pragma once
// Reading the minibar's messages from the X server's pixels: where a toast or the error bubble
// lies in a frame of its window, the text written in it, its size and contrast, and whether it
// was cut short with an ellipsis.
#include <filesystem>
#include <optional>
#include <string>

#include "frame_grabber.h"

namespace zonvo::testing::pixels {

struct Box {
    int left = 0, top = 0, right = -1, bottom = -1;  // inclusive; empty when right < left
    bool empty() const { return right < left; }
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};
std::string describe(const Box& b);

// WCAG's relative luminance and contrast ratio.
double luminance(Rgb c);
double contrast(Rgb a, Rgb b);

// What was never painted: the X server's black.
bool is_black(Rgb p);
// The toast's near-black ground, alone or blended with the work below.
bool is_toast_ground(Rgb p);
// The error bubble's ground, #b91c1c.
bool is_bubble_ground(Rgb p);
bool is_light_text(Rgb p);

// A message box found in a frame, and what is written in it.
struct Message {
    Box box;
    int text_pixels = 0;
    double contrast = 0;     // the text's brightest pixel against the box's commonest colour
    int glyph_rows = 0;      // height of the first capital letter
    int lines = 0;           // lines of text
    bool cut_short = false;  // its last line ends in an ellipsis: the text goes on unseen
};

// The toast along the top of the window, and the bubble above the button.
std::optional<Message> toast_in(const Frame& f);
std::optional<Message> bubble_in(const Frame& f);

int black_pixels(const Frame& f);
void save_png(const Frame& f, const std::filesystem::path& png);

}  // namespace zonvo::testing::pixels
