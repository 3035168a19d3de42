// The main window's first paint: from launch until the main window shows its content, for the real
// app (a fresh profile, so the main window opens on the onboarding's welcome card) against the
// plain two-window WebKitGTK program (zonvo_bare_windows, whose content is its line of text), under
// Xvfb. Each repetition starts both, in turns (the first of a repetition alternates), so load from
// other work on the machine hits both alike.
//
// The manual time is the app's launch to content. Counters: `bare_s` the same for the bare
// program and `ratio` app / bare; `*_map_to_content_s`, how long the main window was on the screen
// before its content showed; `*_loop_silence_s`, the longest the window's GTK loop left a ping
// unanswered (_NET_WM_PING, which GDK answers from its loop, as a window manager asks to tell a
// hung window) between the window's map and one second after its content showed. The last line
// gives the ratio of the medians.
//
// --runs=<n> changes the 10 repetitions; --app=<program> measures another build of the app.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "frame_grabber.h"
#include "fresh_profile.h"
#include "median.h"
#include "main_window_view.h"
#include "test_wrappers.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "x_windows.h"
#undef Status

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zonvo::testing::Frame;

struct Options {
    int runs = 10;
    std::string app = ZONVO_APP_BINARY;
};
Options options;

using zonvo::bench::ignore_x_errors;
using zonvo::bench::window_pid;
using zonvo::bench::median;

// The program's main window: its top-level window that is at least 400 pixels wide, mapped or
// not (the app realizes its hidden windows at once).
std::optional<Window> main_window(Display* display, pid_t pid) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display, children[i], &a) || a.width < 400) continue;
        if (window_pid(display, children[i]) == static_cast<long>(pid)) found = children[i];
    }
    if (children) XFree(children);
    return found;
}

// The bare program's line of dark text on its white page.
bool bare_content(const Frame& f) {
    const auto corner = f.at(f.width - 10, f.height - 10);
    if (std::min({corner.r, corner.g, corner.b}) < 230) return false;
    int ink = 0;
    for (int y = 0; y < std::min(f.height, 60); ++y) {
        for (int x = 0; x < std::min(f.width, 300); ++x) {
            const auto p = f.at(x, y);
            if (std::max({p.r, p.g, p.b}) < 80) ++ink;
        }
    }
    return ink > 20;
}

bool app_content(const Frame& f) {
    return zonvo::testing::main_window_view(f) == zonvo::testing::MainWindowView::Welcome;
}

// Pings the window the way window managers do and times the answers, which GDK sends from its
// loop.
class LoopProbe {
  public:
    LoopProbe(Display* display, Window window) : display_(display), window_(window) {
        protocols_ = XInternAtom(display, "WM_PROTOCOLS", False);
        ping_ = XInternAtom(display, "_NET_WM_PING", False);
        XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    }
    // Sends a ping when none is out; takes the answer of one that is. The longest wait so far.
    void poll(Clock::time_point now) {
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ClientMessage && event.xclient.message_type == protocols_ &&
                static_cast<Atom>(event.xclient.data.l[0]) == ping_ &&
                event.xclient.data.l[1] == serial_ && out_) {
                out_ = false;
                longest_ = std::max(longest_, Clock::now() - sent_);
            }
        }
        if (out_) {
            longest_ = std::max(longest_, now - sent_);
            return;
        }
        XEvent ping{};
        ping.xclient.type = ClientMessage;
        ping.xclient.window = window_;
        ping.xclient.message_type = protocols_;
        ping.xclient.format = 32;
        ping.xclient.data.l[0] = static_cast<long>(ping_);
        ping.xclient.data.l[1] = ++serial_;
        ping.xclient.data.l[2] = static_cast<long>(window_);
        XSendEvent(display_, window_, False, NoEventMask, &ping);
        XFlush(display_);
        out_ = true;
        sent_ = now;
    }
    double longest_seconds() const { return std::chrono::duration<double>(longest_).count(); }

  private:
    Display* display_;
    Window window_;
    Atom protocols_ = None, ping_ = None;
    long serial_ = 0;
    bool out_ = false;
    Clock::time_point sent_{};
    Clock::duration longest_{};
};

struct Launch {
    double to_map = 0, to_content = 0, loop_silence = 0;
    double map_to_content() const { return to_content - to_map; }
};

// One start in a fresh profile; nothing when the content did not show within a minute.
std::optional<Launch> launch(const std::vector<std::string>& argv, bool app, std::string& why) {
    zonvo::bench::FreshProfile profile;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        why = "no display";
        return std::nullopt;
    }
    zonvo::testing::FrameGrabber grabber;
    std::optional<Launch> result;
    const auto start = Clock::now();
    const auto seconds = [&](Clock::time_point t) {
        return std::chrono::duration<double>(t - start).count();
    };
    {
        zonvo::testing::ChildProcess child(argv, profile.log(), profile.environment());
        std::optional<Window> window;
        std::optional<LoopProbe> probe;
        Launch times;
        std::optional<Clock::time_point> mapped, drawn;
        while (Clock::now() - start < 60s && child.running()) {
            const auto now = Clock::now();
            if (!window && (window = main_window(display, child.pid())))
                probe.emplace(display, *window);
            if (!window) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            probe->poll(now);
            auto frame = grabber.window(*window);
            if (frame && !mapped) {
                mapped = now;
                times.to_map = seconds(now);
            }
            if (frame && !drawn && (app ? app_content(*frame) : bare_content(*frame))) {
                drawn = now;
                times.to_content = seconds(now);
            }
            if (drawn && now - *drawn > 1s) {
                times.loop_silence = probe->longest_seconds();
                result = times;
                break;
            }
            // Before the map the pings count from the loop's start, which is not the point.
            if (!mapped) probe.emplace(display, *window);
        }
        if (!result) why = child.running() ? "no content within a minute" : "it ended early";
        child.stop(10s);
    }
    XCloseDisplay(display);
    // Its web processes end with it; the next start finds a machine without them.
    std::this_thread::sleep_for(1s);
    return result;
}

std::vector<double> app_runs, bare_runs;

void BM_LaunchToMainWindowContent(benchmark::State& state) {
    const std::vector<std::string> bare{ZONVO_BARE_BINARY, "2"};
    const std::vector<std::string> app{options.app};
    static int repetition = 0;
    for (auto _ : state) {
        const bool app_first = repetition++ % 2 == 0;
        std::optional<Launch> a, b;
        std::string why;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == app_first)
                a = launch(app, true, why);
            else
                b = launch(bare, false, why);
            if (!(turn == 0 ? (app_first ? a : b) : (app_first ? b : a))) break;
        }
        if (!a || !b) {
            state.SkipWithError(((!a ? "the app: " : "the bare program: ") + why).c_str());
            break;
        }
        state.SetIterationTime(a->to_content);
        app_runs.push_back(a->to_content);
        bare_runs.push_back(b->to_content);
        state.counters["bare_s"] = b->to_content;
        state.counters["ratio"] = a->to_content / b->to_content;
        state.counters["app_map_to_content_s"] = a->map_to_content();
        state.counters["bare_map_to_content_s"] = b->map_to_content();
        state.counters["app_loop_silence_s"] = a->loop_silence;
        state.counters["bare_loop_silence_s"] = b->loop_silence;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!zonvo::bench::under_test_wrappers(argc, argv, {"with-keyring.sh", "with-xvfb.sh"}))
        return 127;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string_view a(argv[i]);
        if (i > 0 && a.starts_with("--runs="))
            options.runs = std::stoi(std::string(a.substr(7)));
        else if (i > 0 && a.starts_with("--app="))
            options.app = std::string(a.substr(6));
        else
            rest.push_back(argv[i]);
    }
    XSetErrorHandler(ignore_x_errors);
    // One of each first, unmeasured: the first start of anything reads its files from disk.
    std::string why;
    (void)launch({ZONVO_BARE_BINARY, "2"}, false, why);
    (void)launch({options.app}, true, why);

    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RegisterBenchmark("BM_LaunchToMainWindowContent", BM_LaunchToMainWindowContent)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(options.runs);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double a = median(app_runs), b = median(bare_runs);
    std::printf(
        "median launch to the main window's content: app %.3f s, bare %.3f s; ratio app / bare "
        "%.2f (%zu runs each)\n",
        a, b, b > 0 ? a / b : 0.0, app_runs.size());
    return 0;
}
