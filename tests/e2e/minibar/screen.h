#pragma once
// The app's windows on the test's X display: found by their role, pictured from the screen, and
// the minibar's emblem read for its colour.
#include <filesystem>
#include <string>

#include "app_windows.h"
#include "frame_grabber.h"

namespace zonvo::testing {

bool window_viewable(const std::string& id);

enum class EmblemColour { Gold, Red, Turned, Unknown };
const char* emblem_colour_name(EmblemColour colour);

// Takes a picture of the window into `png` (cut from the whole screen: the web view draws through
// GL, which a picture of the window alone misses) and reads the colour of the record button's
// emblem: gold when idle, red while recording, its hue turned while processing.
EmblemColour minibar_emblem(const std::string& id, const std::filesystem::path& png);
// The same reading of a frame of the minibar's window.
EmblemColour emblem_colour(const Frame& frame);

// Takes a picture as above and tells whether the live-transcript bubble shows words: its dark
// box centred above the button, with light text in it.
bool minibar_shows_transcript(const std::string& id, const std::filesystem::path& png);

}  // namespace zonvo::testing
