#pragma once
// What a frame of the main window shows, told from its pixels: nothing of a page yet (the bare
// window, or the page's background alone), the welcome card of the onboarding, or the settings
// with their sidebar.
#include "frame_grabber.h"

namespace zonvo::testing {

enum class MainWindowView { Nothing, Welcome, Settings };
const char* main_window_view_name(MainWindowView view);

// The settings: the sidebar's light labels in the window's left 170 pixels, where the welcome
// card never reaches. The welcome card: the dark page with the card in its middle, holding its
// white heading.
MainWindowView main_window_view(const Frame& frame);

}  // namespace zonvo::testing
