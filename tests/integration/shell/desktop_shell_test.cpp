#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "app_windows.h"
#include "core/json.h"
// Before x11_headers.h, which takes back Xlib's `Status` that this header uses.
#include <X11/extensions/shape.h>
#include "platform/x11_headers.h"
#include "temp_home.h"

extern char** environ;

namespace zonvo {
namespace {
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    pclose(p);
    return out;
}

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

fs::path artifacts() {
    const char* dir = std::getenv("ZONVO_BINARY_DIR");
    fs::path p = fs::path(dir ? dir : ".") / "test-artifacts" / "shell";
    fs::create_directories(p);
    return p;
}

// A private home with its own runtime folder; the app is started with it.
class AppHome {
public:
    explicit AppHome(bool onboarded) {
        runtime_ = home_.root() / "runtime";
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        fs::create_directories(home_.root() / "data" / "com.zonvo.desktop");
        fs::create_directories(home_.root() / "cache");
        setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus in the test display
        setenv("ZONVO_LOG", "info,zonvo_lib::shell=debug", 1);
        if (onboarded) {
            std::ofstream(home_.root() / "data" / "com.zonvo.desktop" / "settings.json") << R"({"onboarding_complete":true})";
        }
    }

    pid_t launch(std::vector<std::string> args = {"--loopback-door"}) {
        std::string exe = std::string(std::getenv("ZONVO_BINARY_DIR")) + "/src/app/zonvo";
        std::vector<char*> argv{exe.data()};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ);
        return pid;
    }

    // The door's port and tokens, once the app has written them.
    Json door() {
        fs::path file = runtime_ / "com.zonvo.desktop.loopback.json";
        if (!eventually([&] { return fs::exists(file); }, 30s)) return Json();
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return Json::parse(s.str());
    }

    const fs::path& runtime() const { return runtime_; }

    std::string log() {
        std::string all;
        fs::path dir = home_.root() / "state" / "Zonvo" / "logs";
        if (!fs::exists(dir)) return all;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::ifstream in(e.path());
            std::stringstream s;
            s << in.rdbuf();
            all += s.str();
        }
        return all;
    }

private:
    testing::TempHome home_;
    fs::path runtime_;
};

int wait_exit(pid_t pid, std::chrono::milliseconds limit = 15s) {
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(50ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

class Door {
public:
    explicit Door(Json info) : info_(std::move(info)) {}
    std::uint16_t port() const { return info_["port"].get<std::uint16_t>(); }
    std::string token(const std::string& label) const { return info_["tokens"][label].get<std::string>(); }
    const Json& info() const { return info_; }

    // Invokes a command as the window's page would; returns the reply message.
    Json invoke(const std::string& label, const std::string& cmd, Json args = Json::object()) {
        static int next_id = 1;
        Json message{{"id", next_id++}, {"cmd", cmd}, {"args", std::move(args)}};
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()));
        http::request<http::string_body> req{http::verb::post, "/__bridge/invoke", 11};
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port()));
        req.set("X-Zonvo-Token", token(label));
        req.body() = to_json_text(message);
        req.prepare_payload();
        http::write(socket, req);
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(socket, buffer, res);
        return Json::parse(res.body());
    }

private:
    Json info_;
};

// The server-sent event stream of one window, read line by line with a time limit.
class EventStream {
public:
    EventStream(std::uint16_t port, const std::string& token) : socket_(io_) {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        timeval tv{0, 200000};
        setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string req = "GET /__bridge/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nX-Zonvo-Token: " + token + "\r\n\r\n";
        ::send(socket_.native_handle(), req.data(), req.size(), MSG_NOSIGNAL);
    }
    // The next "data:" message, or nothing within the limit.
    std::optional<Json> next(std::chrono::milliseconds limit = 5s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto pos = data_.find("data: ");
            auto end = pos == std::string::npos ? pos : data_.find("\n\n", pos);
            if (end != std::string::npos) {
                std::string text = data_.substr(pos + 6, end - pos - 6);
                data_.erase(0, end + 2);
                return Json::parse(text);
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            char buf[4096];
            ssize_t n = ::recv(socket_.native_handle(), buf, sizeof buf, 0);
            if (n > 0) data_.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    asio::io_context io_;
    tcp::socket socket_;
    std::string data_;
};

// ---- X11 ----

std::string prop(const std::string& id, const std::string& name) { return run("xprop -id " + id + " " + name); }

using zonvo::testing::window_with_role;

// Whether a press at this point of the window reaches it. Without a compositing manager a
// see-through window takes the pointer only where its page has been drawn; until then a press
// there falls through to the desktop.
bool takes_pointer_at(const std::string& id, int x, int y) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(d, std::stoul(id, nullptr, 16), ShapeInput, &count, &ordering);
    bool inside = false;
    for (int i = 0; i < count; ++i)
        inside = inside || (x >= rects[i].x && x < rects[i].x + rects[i].width && y >= rects[i].y &&
                            y < rects[i].y + rects[i].height);
    if (rects) XFree(rects);
    XCloseDisplay(d);
    return inside;
}

bool viewable(const std::string& id) { return run("xwininfo -id " + id).find("Map State: IsViewable") != std::string::npos; }

int info_number(const std::string& text, const std::string& key) {
    auto pos = text.find(key);
    return pos == std::string::npos ? -99999 : std::stoi(text.substr(pos + key.size()));
}

std::string focused_window() {
    auto out = run("xdotool getwindowfocus 2>/dev/null");
    if (out.empty()) return {};
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", std::stoul(out));
    return hex;
}

// Cut from the whole screen: the web view draws through GL, which a capture of the window alone misses.
void screenshot(const std::string& id, const std::string& name) {
    auto info = run("xwininfo -id " + id);
    std::string geometry = std::to_string(info_number(info, "Width: ")) + "x" + std::to_string(info_number(info, "Height: ")) +
                           "+" + std::to_string(info_number(info, "Absolute upper-left X:  ")) + "+" +
                           std::to_string(info_number(info, "Absolute upper-left Y:  "));
    fs::path file = artifacts() / name;
    // The page may still be loading: until it paints, the cut is blank or near-black (the minibar's
    // window is dark before its emblem shows), so wait for something bright in it.
    eventually(
        [&] {
            run("import -window root -crop " + geometry + " +repage '" + file.string() + "' 2>/dev/null");
            if (!fs::exists(file) || fs::file_size(file) <= 1000) return false;
            auto brightest =
                run("convert '" + file.string() + "' -colorspace gray -format '%[fx:maxima*255]' info:");
            return std::atof(brightest.c_str()) > 80;
        },
        15s);
}

void send_close_request(const std::string& id) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = std::stoul(id, nullptr, 16);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
    XCloseDisplay(d);
}

struct RunningApp {
    explicit RunningApp(bool onboarded) : home(onboarded) {
        pid = home.launch();
        door.emplace(home.door());
        eventually([&] { return !(main = window_with_role("main")).empty(); }, 30s);
        eventually([&] { return !(minibar = window_with_role("minibar")).empty(); });
        // The minibar page has booted in its web view once it holds its hotkey.
        page_ready = door->info().is_object() && eventually([&] {
            return door->invoke("main", "plugin:global-shortcut|is_registered",
                                {{"shortcut", "CommandOrControl+`"}})["value"] == true;
        }, 30s);
    }
    ~RunningApp() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            wait_exit(pid);
        }
    }
    AppHome home;
    pid_t pid = -1;
    std::optional<Door> door;
    std::string main, minibar;
    bool page_ready = false;
};

TEST(DesktopShell, WindowsAreMadeFromTheirRecords) {
    RunningApp app(true);
    ASSERT_FALSE(app.main.empty());
    ASSERT_FALSE(app.minibar.empty());
    ASSERT_TRUE(eventually([&] { return viewable(app.minibar); }));
    EXPECT_FALSE(viewable(app.main)) << "main is hidden once onboarding is complete";

    auto minibar_state = prop(app.minibar, "_NET_WM_STATE");
    EXPECT_NE(minibar_state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << minibar_state;
    EXPECT_NE(minibar_state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << minibar_state;
    EXPECT_NE(prop(app.minibar, "WM_HINTS").find("Client accepts input or input focus: False"), std::string::npos);
    // No decorations; move, minimize and close, but never maximize.
    EXPECT_NE(prop(app.minibar, "_MOTIF_WM_HINTS").find("= 0x3, 0x2c, 0x0"), std::string::npos)
        << prop(app.minibar, "_MOTIF_WM_HINTS");
    auto hints = prop(app.minibar, "WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("program specified minimum size: 220 by 90"), std::string::npos) << hints;
    EXPECT_NE(hints.find("program specified maximum size: 220 by 90"), std::string::npos) << hints;
    EXPECT_EQ(prop(app.minibar, "WM_NAME"), "WM_NAME(STRING) = \n");

    auto root = run("xwininfo -root");
    int screen_w = info_number(root, "Width: "), screen_h = info_number(root, "Height: ");
    auto mini = run("xwininfo -id " + app.minibar);
    EXPECT_EQ(info_number(mini, "Width: "), 220);
    EXPECT_EQ(info_number(mini, "Height: "), 90);
    EXPECT_EQ(info_number(mini, "Absolute upper-left X:  "), screen_w - 220 - 20);
    EXPECT_EQ(info_number(mini, "Absolute upper-left Y:  "), screen_h - 90 - 12 - 52);

    ASSERT_TRUE(app.page_ready);
    std::this_thread::sleep_for(1s);
    screenshot(app.minibar, "minibar.png");

    // The desktop matches both windows to the menu entry by their class.
    std::ifstream entry(std::string(std::getenv("ZONVO_SOURCE_DIR")) + "/packaging/com.zonvo.desktop.desktop");
    std::string line, entry_class;
    while (std::getline(entry, line))
        if (line.starts_with("StartupWMClass=")) entry_class = line.substr(15);
    EXPECT_EQ(entry_class, "Zonvo");
    for (const auto& id : {app.main, app.minibar})
        EXPECT_EQ(prop(id, "WM_CLASS"), "WM_CLASS(STRING) = \"zonvo\", \"" + entry_class + "\"\n");

    EXPECT_EQ(prop(app.main, "WM_NAME"), "WM_NAME(STRING) = \"Zonvo\"\n");
    EXPECT_EQ(prop(app.main, "_NET_WM_STATE").find("SKIP_TASKBAR"), std::string::npos);
    ASSERT_EQ(app.door->invoke("minibar", "show_main_window")["ok"], true);
    ASSERT_TRUE(eventually([&] { return viewable(app.main); }));
    EXPECT_NE(prop(app.main, "WM_NORMAL_HINTS").find("program specified minimum size: 800 by 500"), std::string::npos)
        << prop(app.main, "WM_NORMAL_HINTS");
    auto main_info = run("xwininfo -id " + app.main);
    EXPECT_EQ(info_number(main_info, "Width: "), 920);
    EXPECT_EQ(info_number(main_info, "Height: "), 720);
    EXPECT_EQ(info_number(main_info, "Absolute upper-left X:  "), (screen_w - 920) / 2);

}

TEST(DesktopShell, WindowCommandsShowHideAndReport) {
    RunningApp app(true);
    ASSERT_TRUE(app.door && !app.main.empty());
    auto value = [&](const std::string& cmd) { return app.door->invoke("minibar", cmd)["value"]; };

    EXPECT_EQ(value("is_main_window_visible"), false);
    EXPECT_EQ(value("toggle_main_window"), true);
    EXPECT_TRUE(eventually([&] { return viewable(app.main); }));
    EXPECT_TRUE(eventually([&] { return focused_window() == app.main; })) << focused_window();
    EXPECT_EQ(value("is_main_window_visible"), true);
    screenshot(app.main, "main.png");
    EXPECT_EQ(value("toggle_main_window"), false);
    EXPECT_TRUE(eventually([&] { return !viewable(app.main); }));
    EXPECT_EQ(value("show_main_window"), nullptr);
    EXPECT_TRUE(eventually([&] { return viewable(app.main); }));

    // Showing the minibar never moves the keyboard focus into it.
    EXPECT_EQ(value("hide_minibar_window"), nullptr);
    EXPECT_TRUE(eventually([&] { return !viewable(app.minibar); }));
    EXPECT_EQ(value("show_minibar_window"), nullptr);
    EXPECT_TRUE(eventually([&] { return viewable(app.minibar); }));
    EXPECT_EQ(focused_window(), app.main);

    // The close button only hides the main window.
    send_close_request(app.main);
    EXPECT_TRUE(eventually([&] { return !viewable(app.main); }));
    EXPECT_EQ(value("is_main_window_visible"), false);
    EXPECT_EQ(window_with_role("main"), app.main);
    EXPECT_EQ(value("position_minibar_bottom"), nullptr);
    EXPECT_EQ(app.door->invoke("minibar", "plugin:window|maximize")["error"], "Command plugin:window|maximize not allowed by ACL");
}

TEST(DesktopShell, TheMinibarIsDraggedByItsButtonAndNeverTakesTheFocus) {
    RunningApp app(true);
    ASSERT_TRUE(app.page_ready);
    ASSERT_EQ(app.door->invoke("minibar", "show_main_window")["ok"], true);
    ASSERT_TRUE(eventually([&] { return focused_window() == app.main; }));
    ASSERT_EQ(app.door->invoke("minibar", "hide_main_window")["ok"], true);
    ASSERT_TRUE(eventually([&] { return !viewable(app.main); }));
    ASSERT_EQ(app.door->invoke("minibar", "show_main_window")["ok"], true);

    auto before = run("xwininfo -id " + app.minibar);
    int x = info_number(before, "Absolute upper-left X:  "), y = info_number(before, "Absolute upper-left Y:  ");
    // Press on the record button (clear of the main window, which without a window manager stacks
    // above it; without a compositing manager nothing around the button takes the pointer) and
    // move: once the page has asked for the drag, move on and let go.
    const int bx = x + 110, by = y + 58;
    // A user presses a button they see: here, one the window's cut lets the pointer reach.
    ASSERT_TRUE(eventually([&] { return takes_pointer_at(app.minibar, bx - x, by - y); }));
    run("xdotool mousemove " + std::to_string(bx) + " " + std::to_string(by) + " mousedown 1 sleep 0.2 mousemove " +
        std::to_string(bx - 10) + " " + std::to_string(by - 6));
    EXPECT_TRUE(eventually([&] { return app.home.log().find("Window drag started window=\"minibar\"") != std::string::npos; }))
        << "Whether the button still took the pointer: " << takes_pointer_at(app.minibar, bx - x, by - y)
        << "\nThe app's log:\n" << app.home.log();
    run("xdotool mousemove " + std::to_string(bx - 75) + " " + std::to_string(by - 50) + " sleep 0.2 mousemove " +
        std::to_string(bx - 150) + " " + std::to_string(by - 100) + " sleep 0.3 mouseup 1");
    EXPECT_TRUE(eventually([&] {
        auto after = run("xwininfo -id " + app.minibar);
        // The drag holds the window from where the pointer was when it began.
        return info_number(after, "Absolute upper-left X:  ") == x - 140 && info_number(after, "Absolute upper-left Y:  ") == y - 94;
    }, 5s)) << run("xwininfo -id " + app.minibar);
    // A press on the minibar leaves the keyboard with the main window.
    EXPECT_EQ(focused_window(), app.main);
}

// The names of the processes the app started, such as WebKit's web and network processes.
std::vector<std::string> child_names(pid_t parent) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == parent) {
            names.push_back(stat.substr(stat.find('(') + 1, close - stat.find('(') - 1));
        }
    }
    return names;
}

long web_processes(pid_t app) {
    return std::ranges::count_if(child_names(app), [](const std::string& n) { return n.starts_with("WebKitWebProc"); });
}

TEST(DesktopShell, BothWindowsShareOneWebProcess) {
    RunningApp app(true);
    ASSERT_TRUE(app.page_ready);
    ASSERT_EQ(app.door->invoke("minibar", "show_main_window")["ok"], true);
    ASSERT_TRUE(eventually([&] { return viewable(app.main); }));
    ASSERT_TRUE(eventually([&] { return web_processes(app.pid) >= 1; }));
    // Long enough for a second web process to have started, had either page been given one.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(web_processes(app.pid), 1);
    // Each window keeps its own life: closing the main window only hides it, and the minibar stays.
    send_close_request(app.main);
    ASSERT_TRUE(eventually([&] { return !viewable(app.main); }));
    EXPECT_TRUE(viewable(app.minibar));
    EXPECT_EQ(web_processes(app.pid), 1);
}

// One variable of a process's environment as it was when the process started, if there.
std::optional<std::string> start_environment(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
    std::string entry;
    while (std::getline(in, entry, '\0')) {
        if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

// The pid of the app's web process, once it runs.
pid_t web_process_of(pid_t app) {
    pid_t web = 0;
    eventually([&] {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream in(entry.path() / "stat");
            std::string stat;
            if (std::getline(in, stat) && stat.find("(WebKitWebProc") != std::string::npos) {
                std::istringstream rest(stat.substr(stat.rfind(')') + 2));
                std::string state;
                pid_t ppid = 0;
                if (rest >> state >> ppid && ppid == app) web = std::stoi(entry.path().filename().string());
            }
        }
        return web != 0;
    });
    return web;
}

// The app runs as it was started, with no settings of its own for the C library or OpenMP, and so
// does what it starts, such as its web process: a user's own tuning reaches both unchanged.
TEST(DesktopShell, TheAppAndItsChildrenRunWithTheEnvironmentAsStarted) {
    struct Case {
        const char* name;
        std::optional<std::string> tunables, wait_policy;
    };
    const Case cases[] = {
        {"nothing set", std::nullopt, std::nullopt},
        {"the user's own", "glibc.malloc.tcache_count=0", "active"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tunables) setenv("GLIBC_TUNABLES", c.tunables->c_str(), 1);
        if (c.wait_policy) setenv("OMP_WAIT_POLICY", c.wait_policy->c_str(), 1);
        RunningApp app(true);
        unsetenv("GLIBC_TUNABLES");
        unsetenv("OMP_WAIT_POLICY");
        ASSERT_TRUE(app.page_ready);
        // The C library cuts the variable short while it reads it, so only its start is still there.
        const auto seen = start_environment(app.pid, "GLIBC_TUNABLES");
        EXPECT_EQ(seen.has_value(), c.tunables.has_value());
        if (seen && c.tunables) {
            EXPECT_TRUE(c.tunables->starts_with(*seen)) << *seen;
        }
        EXPECT_EQ(start_environment(app.pid, "OMP_WAIT_POLICY"), c.wait_policy);
        const pid_t web = web_process_of(app.pid);
        ASSERT_NE(web, 0);
        EXPECT_EQ(start_environment(web, "GLIBC_TUNABLES"), c.tunables);
        EXPECT_EQ(start_environment(web, "OMP_WAIT_POLICY"), c.wait_policy);
    }
}

// The web process paints its layers on the processor, by a setting the app puts into its own
// environment unless the user chose one. The programs the app starts, such as the browser for a
// link, run with the environment as the user started the app: the setting reaches them only when
// it was the user's.
TEST(DesktopShell, ALinksBrowserGetsOnlyTheUsersOwnRenderingSetting) {
    constexpr const char* kSetting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
    struct Case {
        const char* name;
        std::optional<std::string> users, in_web_process, in_browser;
    };
    const Case cases[] = {
        {"nothing set", std::nullopt, "1", std::nullopt},
        {"the user's own", "0", "0", "0"},
    };
    // Stands in for xdg-open: writes the setting as it got it.
    testing::TempHome tools;
    const fs::path bin = tools.root() / "bin", report = tools.root() / "browser.txt";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\n"
                                    << "printf '%s' \"${" << kSetting << "-(unset)}\" > \"$0.tmp\"\n"
                                    << "mv \"$0.tmp\" '" << report.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(report);
        if (c.users) setenv(kSetting, c.users->c_str(), 1);
        RunningApp app(true);
        unsetenv(kSetting);
        ASSERT_TRUE(app.page_ready);
        EXPECT_EQ(start_environment(app.pid, kSetting), c.users) << "the app starts as it was started";
        const pid_t web = web_process_of(app.pid);
        ASSERT_NE(web, 0);
        EXPECT_EQ(start_environment(web, kSetting), c.in_web_process);

        auto reply = app.door->invoke("main", "open_external_url", {{"url", "https://console.groq.com/keys"}});
        ASSERT_EQ(reply["ok"], true) << reply;
        ASSERT_TRUE(eventually([&] { return fs::exists(report); }));
        std::ifstream in(report);
        std::string seen;
        std::getline(in, seen);
        EXPECT_EQ(seen, c.in_browser.value_or("(unset)"));
    }
    setenv("PATH", saved_path.c_str(), 1);
}

TEST(DesktopShell, ASecondLaunchShowsTheMainWindowAndEnds) {
    RunningApp app(true);
    ASSERT_FALSE(app.main.empty());
    ASSERT_FALSE(viewable(app.main));
    pid_t second = app.home.launch({});
    EXPECT_EQ(wait_exit(second), 0);
    EXPECT_TRUE(eventually([&] { return viewable(app.main); }));
    // Still one instance: one main window.
    EXPECT_EQ(window_with_role("main"), app.main);
}

TEST(DesktopShell, FirstRunShowsAndFocusesTheMainWindow) {
    RunningApp app(false);
    ASSERT_FALSE(app.main.empty());
    EXPECT_TRUE(eventually([&] { return viewable(app.main); }));
    EXPECT_TRUE(eventually([&] { return focused_window() == app.main; }));
    kill(app.pid, SIGTERM);
    EXPECT_EQ(wait_exit(app.pid), 0);
    app.pid = -1;
}

TEST(DesktopShell, GlobalShortcutsReportOnePressAndOneRelease) {
    RunningApp app(true);
    ASSERT_TRUE(app.door.has_value());
    // The minibar page registered the default hotkey through the WebKit door at start.
    EXPECT_TRUE(app.page_ready);

    EventStream events(app.door->port(), app.door->token("minibar"));
    std::this_thread::sleep_for(300ms);
    auto reply = app.door->invoke("minibar", "plugin:global-shortcut|register",
                                  {{"shortcuts", {"Ctrl+Shift+F7"}}, {"handler", "__CHANNEL__:77"}});
    ASSERT_EQ(reply["ok"], true) << reply;

    run("xset r on; xdotool keydown ctrl+shift+F7; sleep 1.2; xdotool keyup ctrl+shift+F7");
    std::vector<Json> got;
    while (auto m = events.next(1500ms)) {
        if ((*m)["kind"] == "channel" && (*m)["id"] == 77) got.push_back(*m);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["index"], 0);
    EXPECT_EQ(got[0]["message"]["state"], "Pressed");
    EXPECT_EQ(got[0]["message"]["shortcut"], "Ctrl+Shift+F7");
    EXPECT_EQ(got[1]["index"], 1);
    EXPECT_EQ(got[1]["message"]["state"], "Released");

    // With Num Lock on the combination still counts.
    run("xdotool key Num_Lock; xdotool key ctrl+shift+F7; xdotool key Num_Lock");
    got.clear();
    while (auto m = events.next(1500ms)) {
        if ((*m)["kind"] == "channel" && (*m)["id"] == 77) got.push_back(*m);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["message"]["state"], "Pressed");

    // A combination another program holds is refused.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    KeyCode f8 = XKeysymToKeycode(other, XK_F8);
    XGrabKey(other, f8, ControlMask | ShiftMask, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    reply = app.door->invoke("minibar", "plugin:global-shortcut|register",
                             {{"shortcuts", {"Ctrl+Shift+F8"}}, {"handler", "__CHANNEL__:78"}});
    EXPECT_EQ(reply["ok"], false);
    EXPECT_NE(reply["error"].get<std::string>().find("already registered"), std::string::npos) << reply;
    XCloseDisplay(other);
}

// The icon the window manager and the tray show is the emblem the minibar page shows: read back
// from the window's _NET_WM_ICON and the tray's picture, and kept beside the minibar's screenshot.
TEST(DesktopShell, TheWindowAndTrayIconIsTheMinibarsEmblem) {
    RunningApp app(true);
    ASSERT_FALSE(app.minibar.empty());
    ASSERT_TRUE(app.page_ready);

    // "_NET_WM_ICON(CARDINAL) = 16, 16, 0xff..., ..." : width, height, then ARGB pixels.
    std::string text = run("xprop -id " + app.minibar + " -notype 32c _NET_WM_ICON");
    std::vector<unsigned long> values;
    for (std::size_t at = text.find('='); at != std::string::npos && at + 1 < text.size();) {
        std::size_t start = text.find_first_of("0123456789", at + 1);
        if (start == std::string::npos) break;
        std::size_t used = 0;
        values.push_back(std::stoul(text.substr(start), &used, 0));
        at = start + used;
    }
    ASSERT_GE(values.size(), 2u) << text;
    ASSERT_EQ(values[0], 16u);
    ASSERT_EQ(values[1], 16u);
    ASSERT_EQ(values.size(), 2u + 256u);
    fs::path dir = artifacts();
    std::string rgba;
    std::size_t covered = 0;
    for (std::size_t i = 2; i < values.size(); ++i) {
        unsigned long argb = values[i];
        unsigned a = (argb >> 24) & 0xff;
        rgba += {static_cast<char>((argb >> 16) & 0xff), static_cast<char>((argb >> 8) & 0xff),
                 static_cast<char>(argb & 0xff), static_cast<char>(a)};
        if (a > 0) {
            ++covered;
            EXPECT_EQ(argb & 0xffffff, 0xBB954Du) << "gold, pixel " << i - 2;
        }
    }
    // The microphone covers a good part of the square, the former ring with a dot far more.
    EXPECT_GT(covered, 40u);
    EXPECT_LT(covered, 150u);
    std::ofstream(dir / "window-icon.rgba", std::ios::binary) << rgba;
    run("convert -size 16x16 -depth 8 rgba:'" + (dir / "window-icon.rgba").string() + "' '" +
        (dir / "window-icon.png").string() + "'");
    fs::remove(dir / "window-icon.rgba");

    // The tray's picture is made from the same icon.
    fs::path tray = app.home.runtime() / "com.zonvo.desktop-tray.png";
    ASSERT_TRUE(fs::exists(tray));
    EXPECT_EQ(run("compare -metric AE '" + tray.string() + "' '" + (dir / "window-icon.png").string() + "' null: 2>&1"),
              "0");

    // Side by side for a person to look at: the icon at 16 px and enlarged, and the minibar.
    std::this_thread::sleep_for(1s);
    screenshot(app.minibar, "minibar-for-icon.png");
    std::string icon = "'" + (dir / "window-icon.png").string() + "'";
    run("convert \\( " + icon + " -background '#3a3a3a' -gravity center -extent 90x90 -flatten \\) \\( " + icon +
        " -filter point -resize 80x80 -background '#3a3a3a' -gravity center -extent 90x90 -flatten \\) '" +
        (dir / "minibar-for-icon.png").string() + "' +append '" + (dir / "icon-beside-emblem.png").string() + "'");
    EXPECT_TRUE(fs::exists(dir / "icon-beside-emblem.png"));
}

}  // namespace
}  // namespace zonvo
