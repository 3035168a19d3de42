// The real app as a process, in both shells (windows under the test's Xvfb display, and headless):
// stop signals end it in order at any moment, a later launch never waits for good on a stopped one,
// what it makes on disk is the user's alone whatever the umask, and nothing of its own is
// inherited by the programs it starts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "platform/url_launcher.h"
#include "signal_masks.h"
#include "temp_home.h"

extern char** environ;

namespace zonvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds step = 20ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(step);
    }
    return condition();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 01000;
    return st.st_mode & 0777;
}

enum class Shell { Headless, Windows };

const char* shell_name(Shell shell) {
    return shell == Shell::Headless ? "headless" : "windows";
}

// One run of the app in a private home, with its own runtime folder.
class AppRun {
  public:
    explicit AppRun(Shell shell) : shell_(shell) {
        runtime_ = home_.root() / "runtime";
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
        // Onboarded, so that the main window stays hidden as on an ordinary start.
        fs::create_directories(data_dir());
        std::ofstream(data_dir() / "settings.json") << R"({"onboarding_complete":true})";
    }
    ~AppRun() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    void start(std::vector<std::string> args = {"--loopback-door"}) {
        pid_ = launch(args, "output.txt");
        ASSERT_GT(pid_, 0);
    }

    // Another launch of the app over the same home and runtime folder, its output to `output`.
    pid_t launch(const std::vector<std::string>& args, const std::string& output) {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            auto eq = entry.find('=');
            env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
        }
        env["XDG_RUNTIME_DIR"] = runtime_.string();
        env["NO_AT_BRIDGE"] = "1";
        // No session bus: the key goes to the key file, and no keyring of the machine is touched.
        // (Without any address GLib would start a bus of its own on the display.)
        env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
        if (shell_ == Shell::Headless) env.erase("DISPLAY");
        std::vector<std::string> entries;
        for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : entries) envp.push_back(e.data());
        envp.push_back(nullptr);

        std::string exe = std::string(std::getenv("ZONVO_BINARY_DIR")) + "/src/app/zonvo";
        std::vector<std::string> arguments = args;
        std::vector<char*> argv{exe.data()};
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        std::string out = (home_.root() / output).string();
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // Only what the app opens itself is looked at.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        pid_t pid = -1;
        if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // The exit status, or 128 + the signal that ended it; -1 when it did not end in time.
    int wait_exit(std::chrono::milliseconds limit = 30s) {
        int status = 0;
        const bool ended =
            eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit, 10ms);
        if (!ended) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string log() {
        std::string all;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(state_dir() / "logs", ec))
            all += read_file(e.path());
        return all;
    }
    std::string output(const std::string& name = "output.txt") {
        return read_file(home_.root() / name);
    }

    pid_t pid() const { return pid_; }
    fs::path data_dir() const { return home_.root() / "data" / "com.zonvo.desktop"; }
    fs::path state_dir() const { return home_.root() / "state" / "Zonvo"; }
    fs::path cache_dir() const { return home_.root() / "cache" / "com.zonvo.desktop"; }
    fs::path door_file() const { return runtime_ / "com.zonvo.desktop.loopback.json"; }
    fs::path socket_file() const { return runtime_ / "com.zonvo.desktop.sock"; }
    const fs::path& runtime() const { return runtime_; }

    bool door_open() {
        return eventually([&] { return fs::exists(door_file()); }, 60s);
    }
    int door_port() { return Json::parse(read_file(door_file()))["port"].get<int>(); }

  private:
    Shell shell_;
    TempHome home_;
    fs::path runtime_;
    pid_t pid_ = -1;
};

TEST(AppProcess, StopSignalsEndTheAppInOrderAtAnyMoment) {
    struct Case {
        Shell shell;
        int signal;
        bool at_once;  // as soon as the app has started; otherwise once it is up and serving
    } cases[] = {
        {Shell::Headless, SIGTERM, true},
        {Shell::Headless, SIGINT, false},
        {Shell::Windows, SIGTERM, true},
        {Shell::Windows, SIGINT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(shell_name(c.shell)) + (c.at_once ? ", at once" : ", later") +
                     ", signal " + std::to_string(c.signal));
        AppRun app(c.shell);
        app.start();
        if (c.at_once) {
            ASSERT_TRUE(
                eventually([&] { return app.log().find("Zonvo starting up") != std::string::npos; },
                           30s, 1ms));
        } else {
            ASSERT_TRUE(app.door_open()) << app.output();
            std::this_thread::sleep_for(300ms);
        }
        ::kill(app.pid(), c.signal);
        EXPECT_EQ(app.wait_exit(), 0) << app.output();
        const std::string log = app.log();
        EXPECT_NE(log.find("Stop signal received, shutting down"), std::string::npos) << log;
        EXPECT_NE(log.find("Zonvo exiting"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(app.door_file()));
        EXPECT_FALSE(fs::exists(app.socket_file()));
    }
}

// A first instance that is stopped (or stuck) never answers a later launch. The later launch says
// so on standard error within a few seconds and ends with a failure; it never starts over the
// first one's data.
TEST(AppProcess, ALaunchWhileTheRunningAppIsStoppedEndsAndSaysWhy) {
    for (Shell shell : {Shell::Headless, Shell::Windows}) {
        SCOPED_TRACE(shell_name(shell));
        AppRun app(shell);
        app.start();
        ASSERT_TRUE(app.door_open()) << app.output();
        const std::string door = read_file(app.door_file());
        ASSERT_EQ(::kill(app.pid(), SIGSTOP), 0);

        // Several launches at once, as a user who clicks again and again: more connections than
        // the stopped app's queue holds.
        std::vector<pid_t> launches;
        for (int i = 0; i < 12; ++i)
            launches.push_back(app.launch({"--loopback-door"}, "second-" + std::to_string(i)));
        for (std::size_t i = 0; i < launches.size(); ++i) {
            const std::string output = "second-" + std::to_string(i);
            ASSERT_GT(launches[i], 0);
            int status = 0;
            const bool ended = eventually(
                [&] { return ::waitpid(launches[i], &status, WNOHANG) == launches[i]; }, 60s, 10ms);
            if (!ended) {
                for (pid_t pid : launches) ::kill(pid, SIGKILL);
                for (pid_t pid : launches) ::waitpid(pid, nullptr, 0);
            }
            ASSERT_TRUE(ended) << "launch " << i << " waited for the stopped app";
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
            EXPECT_NE(app.output(output).find("Zonvo is already running but is not answering"),
                      std::string::npos)
                << app.output(output);
        }
        EXPECT_EQ(read_file(app.door_file()), door) << "the stopped app's door stays its own";

        // Once it runs again it answers the next launch, which ends at once with success.
        ASSERT_EQ(::kill(app.pid(), SIGCONT), 0);
        pid_t again = app.launch({}, "again.txt");
        int status = 0;
        ASSERT_TRUE(
            eventually([&] { return ::waitpid(again, &status, WNOHANG) == again; }, 60s, 10ms));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << app.output("again.txt");
        ::kill(app.pid(), SIGTERM);
        EXPECT_EQ(app.wait_exit(), 0) << app.output();
    }
}

// The speech engine's workers sleep while they wait (they would spin by default and slow a
// decoding beside other work), unless the user chose a policy; the OpenMP runtime reports what it
// read when asked to.
TEST(AppProcess, TheEnginesWorkersSleepWhileTheyWaitUnlessTheUserChose) {
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, "OMP_WAIT_POLICY = 'PASSIVE'"},
        {"active", "OMP_WAIT_POLICY = 'ACTIVE'"},
    };
    for (const auto& [chosen, reported] : cases) {
        SCOPED_TRACE(chosen ? chosen : "no policy chosen");
        ::setenv("OMP_DISPLAY_ENV", "true", 1);
        if (chosen) ::setenv("OMP_WAIT_POLICY", chosen, 1);
        AppRun app(Shell::Headless);
        app.start();
        ::unsetenv("OMP_DISPLAY_ENV");
        ::unsetenv("OMP_WAIT_POLICY");
        ASSERT_TRUE(app.door_open()) << app.output();
        EXPECT_NE(app.output().find(reported), std::string::npos) << app.output();
        ::kill(app.pid(), SIGTERM);
        EXPECT_EQ(app.wait_exit(), 0);
    }
}

// Descriptors of the running app that a program it starts would inherit, with what they are.
std::vector<std::string> inheritable_descriptors(pid_t pid) {
    std::vector<std::string> out;
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fds, ec)) {
        const int fd = std::stoi(e.path().filename().string());
        if (fd <= 2) continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
        std::string line;
        unsigned long flags = 0;
        bool known = false;
        while (std::getline(info, line)) {
            if (line.starts_with("flags:")) {
                flags = std::stoul(line.substr(6), nullptr, 8);
                known = true;
            }
        }
        if (!known) continue;  // closed meanwhile
        if ((flags & O_CLOEXEC) == 0) {
            std::error_code link_ec;
            out.push_back(std::to_string(fd) + " -> " +
                          fs::read_symlink(e.path(), link_ec).string());
        }
    }
    return out;
}

TEST(AppProcess, EveryDescriptorOfTheAppIsClosedOnExec) {
    for (Shell shell : {Shell::Headless, Shell::Windows}) {
        SCOPED_TRACE(shell_name(shell));
        AppRun app(shell);
        app.start();
        ASSERT_TRUE(app.door_open()) << app.output();
        // A connection to the door, so that an accepted socket is among them.
        int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(app.door_port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        std::this_thread::sleep_for(shell == Shell::Windows ? 2s : 500ms);
        std::vector<std::string> open = inheritable_descriptors(app.pid());
        std::string listed;
        for (const auto& d : open) listed += "\n  " + d;
        EXPECT_TRUE(open.empty()) << "descriptors without close-on-exec:" << listed;
        ::close(client);
        ::kill(app.pid(), SIGTERM);
        EXPECT_EQ(app.wait_exit(), 0);
    }
}

TEST(AppProcess, ALinkIsOpenedWithOnlyStandardInputOutputAndError) {
    TempHome home;
    const fs::path bin = home.root() / "bin";
    fs::create_directories(bin);
    fs::create_symlink(ZONVO_TEST_FD_LISTER, bin / "xdg-open");
    const fs::path list = home.root() / "descriptors.txt";
    const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
    ::setenv("ZONVO_TEST_FD_LIST", list.c_str(), 1);
    // Something of ours that is not marked close-on-exec, as a library might leave it.
    const int ours = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(ours, 3);

    ASSERT_TRUE(open_url_with_desktop("https://console.groq.com/keys").has_value());
    ASSERT_TRUE(eventually([&] { return fs::exists(list); }, 10s));
    EXPECT_EQ(read_file(list), "0\n1\n2\n");

    ::close(ours);
    ::setenv("PATH", saved_path.c_str(), 1);
}


TEST(AppProcess, ALinkOpensABrowserThatTakesTheStopSignals) {
    TempHome home;
    const fs::path bin = home.root() / "bin";
    fs::create_directories(bin);
    fs::create_symlink(ZONVO_TEST_FD_LISTER, bin / "xdg-open");
    const fs::path list = home.root() / "descriptors.txt";
    const fs::path signals = home.root() / "signals.txt";
    const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
    ::setenv("ZONVO_TEST_FD_LIST", list.c_str(), 1);
    ::setenv("ZONVO_TEST_SIGNAL_LIST", signals.c_str(), 1);
    // As in the app: the main loop's thread holds SIGINT and SIGTERM blocked for its signalfd, and
    // GLib's D-Bus connection has SIGPIPE ignored.
    sigset_t stops, saved_mask;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &stops, &saved_mask), 0);
    auto saved_pipe = ::signal(SIGPIPE, SIG_IGN);

    auto opened = open_url_with_desktop("https://console.groq.com/keys");
    ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    ::signal(SIGPIPE, saved_pipe);
    ASSERT_TRUE(opened.has_value());
    ASSERT_TRUE(eventually([&] { return fs::exists(list); }, 10s));
    const std::string seen = read_file(signals);
    EXPECT_NE(seen.find("SigBlk:\t0000000000000000\n"), std::string::npos) << seen;
    for (int number : {SIGINT, SIGTERM, SIGPIPE})
        EXPECT_FALSE(in_mask(seen, "SigIgn", number)) << "ignored: " << number << "\n" << seen;

    ::unsetenv("ZONVO_TEST_SIGNAL_LIST");
    ::setenv("PATH", saved_path.c_str(), 1);
}

TEST(AppProcess, WhatTheAppMakesIsTheUsersAloneWhateverTheUmask) {
    const mode_t saved = ::umask(022);
    AppRun app(Shell::Windows);
    // The settings file the user already had, written under that umask.
    ASSERT_EQ(::chmod((app.data_dir() / "settings.json").c_str(), 0644), 0);
    app.start();
    ASSERT_TRUE(app.door_open()) << app.output();
    ASSERT_TRUE(eventually([&] { return fs::exists(app.data_dir() / "webview"); }, 30s));
    ASSERT_TRUE(eventually([&] { return fs::exists(app.data_dir() / "zonvo.db"); }, 30s));
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait_exit(), 0) << app.output();
    ::umask(saved);

    // Our folders, and every file of ours in them. The web view's own tree under "webview" and in
    // the cache folder is WebKit's to shape; those two folders keep everything in it from others.
    for (const fs::path& dir : {app.data_dir(), app.data_dir() / "webview", app.state_dir(),
                                app.state_dir() / "logs", app.cache_dir()}) {
        EXPECT_EQ(mode_of(dir), 0700u) << dir;
    }
    std::vector<fs::path> files = {app.data_dir() / "settings.json", app.data_dir() / "zonvo.db",
                                   app.state_dir() / ".db_key"};
    for (const auto& e : fs::directory_iterator(app.state_dir() / "logs"))
        files.push_back(e.path());
    ASSERT_GE(files.size(), 4u);
    for (const auto& f : files) EXPECT_EQ(mode_of(f), 0600u) << f;
}

}  // namespace
}  // namespace zonvo::testing
