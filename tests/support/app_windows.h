#pragma once
// The app's top-level windows on the test's X display, found by their role.
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

namespace zonvo::testing {

namespace app_windows_detail {

struct Output {
    std::string text;
    bool ok = false;
};

inline Output run_command(const std::string& command) {
    Output out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) out.text.append(buf.data(), n);
    const int status = pclose(pipe);
    out.ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return out;
}

}  // namespace app_windows_detail

// The hex id of the app's top-level window with this role ("main", "minibar"), or empty. GTK and
// WebKit make and drop short-lived windows while the app starts; one that goes while xwininfo
// walks the tree makes it stop part-way, which would read as "no such window", so the tree is
// read again until one reading is whole.
inline std::string window_with_role(const std::string& role) {
    using app_windows_detail::run_command;
    app_windows_detail::Output tree;
    for (int attempt = 0; attempt < 20; ++attempt) {
        tree = run_command("xwininfo -root -tree 2>/dev/null");
        if (tree.ok) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::istringstream lines(tree.text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(\"zonvo\" \"Zonvo\")") == std::string::npos) continue;
        std::istringstream words(line);
        std::string id;
        words >> id;
        // A window gone since the tree was read has no role to give.
        if (run_command("xprop -id " + id + " WM_WINDOW_ROLE 2>/dev/null").text.find("\"" + role + "\"") !=
            std::string::npos)
            return id;
    }
    return {};
}

}  // namespace zonvo::testing
