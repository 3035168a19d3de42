/*
 * Runs a GTK text view or an xterm as a child process and learns what it received from a file
 * written on the child's side. Each constructor removes old output, starts the child and polls
 * until it is ready for keys, throwing if it exits or takes over 30 seconds. The reading methods
 * go through the whole file again on each call, so a test can poll them.
 */
#include "paste_targets.h"

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "child_process.h"
#include "core/json.h"

// Last: Xlib defines names (Status) that the headers above use.
#include <X11/Xlib.h>

namespace zonvo::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A file that does not exist yet reads as an empty string, which lets the waiting loops start
// before the child has written anything.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

GtkTextTarget::GtkTextTarget(const fs::path& dir, int busy_ms) : out_(dir / "gtk-target.out") {
    // A "ready" left by an earlier target in the same directory would end the wait below too soon.
    fs::remove(out_);
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{ZONVO_GTK_TEXT_TARGET, "--busy-ms", std::to_string(busy_ms)},
        out_);
    auto end = Clock::now() + 30s;
    while (read_file(out_).find("ready\n") == std::string::npos) {
        if (Clock::now() > end || !process_->running())
            throw std::runtime_error("the GTK text view never took the focus");
        std::this_thread::sleep_for(50ms);
    }
}

GtkTextTarget::~GtkTextTarget() = default;

std::string GtkTextTarget::received() {
    std::string text;
    std::istringstream lines(read_file(out_));
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("insert ")) continue;
        // Parses without exceptions: a line caught half written is not a string and is skipped,
        // and a later call reads it whole.
        auto value = Json::parse(line.substr(7), nullptr, false);
        if (value.is_string()) text += value.get<std::string>();
    }
    return text;
}

std::vector<GtkTextTarget::PressedKey> GtkTextTarget::key_presses() {
    std::vector<PressedKey> keys;
    std::istringstream lines(read_file(out_));
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("key ")) continue;
        std::istringstream fields(line.substr(4));
        PressedKey key;
        std::string control;
        fields >> key.keyval >> control;
        key.control = control == "control";
        keys.push_back(key);
    }
    return keys;
}

int GtkTextTarget::pid() const { return process_->pid(); }

XtermTarget::XtermTarget(const fs::path& dir) : out_(dir / "xterm.out") {
    const fs::path id = dir / "xterm.id";
    fs::remove(id);
    fs::remove(out_);
    // The id is written only after stty has set raw mode, so its presence shows that the terminal
    // no longer echoes or edits input. The shell creates the output file as it turns into cat.
    std::string script = "stty raw -echo; echo \"$WINDOWID\" > '" + id.string() +
                         "'; exec cat > '" + out_.string() + "'";
    // The translation makes Ctrl+v paste the CLIPBOARD selection, where the terminal would
    // otherwise pass on a control character.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{
            "xterm", "-u8", "-xrm",
            "XTerm*VT100.translations: #override Ctrl <Key>v: insert-selection(CLIPBOARD)", "-e",
            "sh", "-c", script},
        dir / "xterm.log", std::map<std::string, std::string>{{"LC_ALL", "C.UTF-8"}});
    auto end = Clock::now() + 30s;
    // The newline shows that the id was written in full.
    while (read_file(id).find('\n') == std::string::npos || !fs::exists(out_)) {
        if (Clock::now() > end || !process_->running())
            throw std::runtime_error("xterm never started its cat");
        std::this_thread::sleep_for(50ms);
    }
    Window window = std::stoul(read_file(id));
    Display* d = XOpenDisplay(nullptr);
    if (!d) throw std::runtime_error("cannot open the test display");
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    // Gives xterm a moment to take in the focus change before a test sends keys.
    std::this_thread::sleep_for(300ms);
}

XtermTarget::~XtermTarget() = default;

std::string XtermTarget::received() {
    return read_file(out_);
}

}  // namespace zonvo::testing
