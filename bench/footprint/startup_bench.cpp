// Start-up: from launch until both windows are viewable on the display, for the real app (a fresh
// profile, so the main window shows for onboarding beside the minibar) against the plain two-window
// WebKitGTK program (zonvo_bare_windows), under Xvfb. The two alternate run by run, so load from
// other work on the machine hits both alike; prints every run, the medians and the ratio
// app / bare. A window counts once the X server reports it viewable (mapped, as are all its
// ancestors); each run also shows when each window got there.
//
// --runs=<n> changes the 10 runs of each; --app=<program> measures another build of the app.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fresh_profile.h"
#include "median.h"
#include "test_wrappers.h"
#include "x_windows.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Options {
    int runs = 10;
    std::string app = ZONVO_APP_BINARY;
};
Options options;

using zonvo::bench::ignore_x_errors;
using zonvo::bench::window_pid;
using zonvo::bench::median;

// When each top-level window of the process became viewable, in seconds from launch.
struct WindowTimes {
    std::string title;
    double viewable = -1;
};

std::string title_of(Display* display, Window window) {
    char* name = nullptr;
    std::string title;
    if (XFetchName(display, window, &name) && name) title = name;
    if (name) XFree(name);
    return title;
}

void look(Display* display, pid_t pid, double now, std::map<Window, WindowTimes>& seen) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) {
        if (seen.contains(children[i])) continue;
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
        if (attributes.map_state != IsViewable || attributes.width < 2 || attributes.height < 2)
            continue;
        if (window_pid(display, children[i]) != static_cast<long>(pid)) continue;
        seen[children[i]] = WindowTimes{title_of(display, children[i]), now};
    }
    if (children) XFree(children);
}

// Seconds from launch until two windows are viewable, or nothing within a minute.
std::optional<double> launch_to_windows(const std::vector<std::string>& argv, std::string& detail) {
    zonvo::bench::FreshProfile profile;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    const auto start = Clock::now();
    std::optional<double> seconds;
    std::map<Window, WindowTimes> seen;
    {
        zonvo::testing::ChildProcess child(argv, profile.log(), profile.environment());
        while (Clock::now() - start < 60s) {
            const double now = std::chrono::duration<double>(Clock::now() - start).count();
            look(display, child.pid(), now, seen);
            if (seen.size() >= 2) {
                seconds = now;
                break;
            }
            if (!child.running()) break;
            std::this_thread::sleep_for(2ms);
        }
        child.stop(10s);
    }
    XCloseDisplay(display);
    detail.clear();
    for (const auto& [_, w] : seen) {
        char text[160];
        std::snprintf(text, sizeof text, "%s\"%s\" %.3f s", detail.empty() ? "" : ", ",
                      w.title.c_str(), w.viewable);
        detail += text;
    }
    // Its web processes end with it; the next run starts on a machine without them.
    std::this_thread::sleep_for(1s);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (!zonvo::bench::under_test_wrappers(argc, argv, {"with-keyring.sh", "with-xvfb.sh"}))
        return 127;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a(argv[i]);
        if (a.starts_with("--runs="))
            options.runs = std::stoi(std::string(a.substr(7)));
        else if (a.starts_with("--app="))
            options.app = std::string(a.substr(6));
    }
    XSetErrorHandler(ignore_x_errors);
    const std::vector<std::string> bare{ZONVO_BARE_BINARY, "2"};
    const std::vector<std::string> app{options.app};
    // One of each first, unmeasured: the first start of anything reads its files from disk.
    std::string detail, app_detail, bare_detail;
    (void)launch_to_windows(bare, detail);
    (void)launch_to_windows(app, detail);
    std::vector<double> app_s, bare_s;
    for (int run = 1; run <= options.runs; ++run) {
        const bool app_first = run % 2 == 1;
        std::optional<double> a, b;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == app_first)
                a = launch_to_windows(app, app_detail);
            else
                b = launch_to_windows(bare, bare_detail);
        }
        if (!a || !b) {
            std::printf("run %2d: %s did not show two windows within a minute\n", run,
                        !a ? "the app" : "the bare program");
            return 1;
        }
        app_s.push_back(*a);
        bare_s.push_back(*b);
        std::printf("run %2d: app %.3f s, bare %.3f s, ratio %.2f (app: %s; bare: %s)\n", run, *a,
                    *b, *a / *b, app_detail.c_str(), bare_detail.c_str());
        std::fflush(stdout);
    }
    const double a = median(app_s), b = median(bare_s);
    std::printf(
        "median launch to both windows viewable: app %.3f s, bare %.3f s; ratio app / bare "
        "%.2f (%d runs each)\n",
        a, b, a / b, options.runs);
    return 0;
}
