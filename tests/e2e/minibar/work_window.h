#pragma once
// The user's work under the minibar: a full-screen window of one colour that counts the clicks it
// gets, so that whatever of the minibar is not drawn shows as that colour (and not as the black of
// an empty root window).
#include <cstdlib>
#include <string>

#include "frame_grabber.h"

namespace zonvo::testing {

inline constexpr Rgb kWorkColour{46, 139, 87};
inline bool is_work(Rgb p) {
    return std::abs(p.r - kWorkColour.r) <= 2 && std::abs(p.g - kWorkColour.g) <= 2 &&
           std::abs(p.b - kWorkColour.b) <= 2;
}

class WorkWindow {
  public:
    WorkWindow();  // mapped at once: make it before the app, so the app's windows lie above it
    ~WorkWindow();
    WorkWindow(const WorkWindow&) = delete;
    WorkWindow& operator=(const WorkWindow&) = delete;

    int clicks();
    // Below every other window, those a window manager frames included.
    void lower();
    // Whether the window (hex id) has its drawn area cut to a shape (false: its whole rectangle).
    bool shaped(const std::string& id);

  private:
    void* display_ = nullptr;
    unsigned long window_ = 0;
    int clicks_ = 0;
};

}  // namespace zonvo::testing
