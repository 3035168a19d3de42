#pragma once
// A small window of the test's own on the Xvfb display: it takes the focus, names itself the
// active window (there is no window manager to do it), records the keys it receives and, on
// Control+V, pastes the clipboard's text the way an editor would.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zonvo::testing {

struct ReceivedKey {
    std::string keysym;  // XKeysymToString: "Return", "a", "v"
    bool control = false;
};

class TestWindow {
public:
    TestWindow();
    ~TestWindow();

    unsigned long id() const { return window_; }
    // Title through _NET_WM_NAME (UTF-8) or only through WM_NAME (Latin-1).
    void set_title(const std::string& utf8, bool net_wm_name = true);
    void set_pid(std::optional<long> pid);
    void make_active();
    static void set_active_window(unsigned long window);  // 0: no active window
    static void clear_clipboard();
    static bool control_is_down();

    std::vector<ReceivedKey> keys();
    std::vector<std::string> pastes();
    bool wait_for_pastes(std::size_t count, std::chrono::milliseconds timeout);
    bool wait_for_keys(std::size_t count, std::chrono::milliseconds timeout);
    void forget();

private:
    void run();
    void* display_ = nullptr;  // the window's own connection, used by its thread only
    unsigned long window_ = 0;
    std::thread thread_;
    int stop_fd_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ReceivedKey> keys_;
    std::vector<std::string> pastes_;
};

}  // namespace zonvo::testing
