#pragma once
// A window manager of the test's own, slow where real ones can be: asked to map a window, it
// reparents it into a frame of one pixel, shows it there, and sizes the frame only a while later,
// when it also declares the frame's borders (_NET_FRAME_EXTENTS). Requests to move a window move
// its frame's top-left corner there. It runs on a thread and a display connection of its own.
#include <chrono>
#include <memory>

namespace zonvo::testing {

struct Borders {
    int left = 0, right = 0, top = 0, bottom = 0;
};

class SlowWindowManager {
  public:
    // `borders` is what each frame adds around its window; the frame is sized `delay` after the
    // window's first request to move, or `delay` after it was shown when no request comes.
    SlowWindowManager(Borders borders, std::chrono::milliseconds delay);
    ~SlowWindowManager();
    SlowWindowManager(const SlowWindowManager&) = delete;
    SlowWindowManager& operator=(const SlowWindowManager&) = delete;

    // False when another window manager holds the screen.
    bool running() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zonvo::testing
