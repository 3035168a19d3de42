#include "paste_soak.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "core/json.h"
#include "platform/x11_clipboard.h"
#include "platform/x11_keyboard.h"
#include "test_window.h"
#include "text/text_injection.h"

// Last: Xlib defines names (Status) that the headers above use.
#include <X11/Xlib.h>

namespace zonvo::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the program on the display has received so far.
class Target {
  public:
    virtual ~Target() = default;
    virtual std::string received() = 0;
};

// The GTK text view reports every insertion on its standard output.
class GtkTarget : public Target {
  public:
    GtkTarget(const fs::path& dir, int busy_ms) : out_(dir / "gtk-target.out") {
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
    std::string received() override {
        std::string text;
        std::istringstream lines(read_file(out_));
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("insert ")) continue;
            auto value = Json::parse(line.substr(7), nullptr, false);
            if (value.is_string()) text += value.get<std::string>();
        }
        return text;
    }

  private:
    fs::path out_;
    std::unique_ptr<ChildProcess> process_;
};

// xterm pastes the CLIPBOARD on Control+V only when told to (its own default pastes PRIMARY on
// Shift+Insert); what it pastes goes to `cat`, raw, into a file.
class XtermTarget : public Target {
  public:
    explicit XtermTarget(const fs::path& dir) : out_(dir / "xterm.out") {
        const fs::path id = dir / "xterm.id";
        std::string script = "stty raw -echo; echo \"$WINDOWID\" > '" + id.string() +
                             "'; exec cat > '" + out_.string() + "'";
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{
                "xterm", "-u8", "-xrm",
                "XTerm*VT100.translations: #override Ctrl <Key>v: insert-selection(CLIPBOARD)",
                "-e", "sh", "-c", script},
            dir / "xterm.log", std::map<std::string, std::string>{{"LC_ALL", "C.UTF-8"}});
        auto end = Clock::now() + 30s;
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
        std::this_thread::sleep_for(300ms);
    }
    std::string received() override { return read_file(out_); }

  private:
    fs::path out_;
    std::unique_ptr<ChildProcess> process_;
};

std::string marker(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "<zv%05d>", i);
    return text;
}

std::size_t occurrences(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

std::optional<std::string> clipboard_text(const ClipboardContents& contents) {
    if (contents.text) return contents.text;
    for (const auto& f : contents.formats) {
        if (f.target == "UTF8_STRING") return f.data;
    }
    return std::nullopt;
}

std::string owner_name() {
    Display* d = XOpenDisplay(nullptr);
    Window w = XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False));
    char* name = nullptr;
    std::string out = std::to_string(w);
    if (w != None && XFetchName(d, w, &name) && name) {
        out += std::string(" ") + name;
        XFree(name);
    }
    XCloseDisplay(d);
    return out;
}

void note(SoakCounts& counts, std::string problem) {
    if (counts.problems.size() < (std::getenv("ZONVO_SOAK_VERBOSE") ? 10000u : 10u))
        counts.problems.push_back(std::move(problem));
}

}  // namespace

SoakCounts run_paste_soak(const SoakOptions& options) {
    const int count = options.count;
    fs::create_directories(options.work_dir);
    std::unique_ptr<Target> target;
    if (options.target == PasteTarget::GtkTextView)
        target = std::make_unique<GtkTarget>(options.work_dir, options.target_busy_ms);
    else
        target = std::make_unique<XtermTarget>(options.work_dir);

    X11Clipboard app_clipboard;  // the app's
    X11KeySender keys;
    X11Clipboard user;    // another program the user copies in
    X11Clipboard reader;  // a third one that looks at the clipboard afterwards

    SoakCounts counts;
    for (int i = 0; i < count; ++i) {
        // The user's own clipboard traffic: a copy of their own before most dictations, nothing
        // on the clipboard before some.
        std::optional<std::string> users;
        if (options.empty_every > 0 && i % options.empty_every == options.empty_every - 1) {
            TestWindow::clear_clipboard();
        } else {
            users = "usercopy" + std::to_string(i) + ";";
            if (auto s = user.set(ClipboardContents::from_text(*users)); !s)
                note(counts, "user copy failed: " + s.error());
        }

        ++counts.sent;
        if (auto s = inject_text(app_clipboard, keys, marker(i) + " "); !s) {
            ++counts.failed;
            note(counts, marker(i) + ": " + s.error());
        }

        auto after = reader.read_all(1500ms, 1 << 20);
        if (options.pause_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(options.pause_ms));
        std::optional<std::string> now = after ? clipboard_text(*after) : std::nullopt;
        if (!after || now != users) {
            ++counts.not_restored;
            note(counts, marker(i) + ": clipboard afterwards " +
                             (after ? now.value_or("<empty>") : after.error()) + " owner " +
                             owner_name());
        }
    }

    // The last paste may still be on its way.
    const std::string last = marker(count - 1);
    auto end = Clock::now() + 5s;
    while (target->received().find(last) == std::string::npos && Clock::now() < end)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(300ms);

    const std::string received = target->received();
    for (int i = 0; i < count; ++i) {
        std::size_t n = occurrences(received, marker(i));
        if (n == 1) {
            ++counts.arrived;
        } else if (n == 0) {
            ++counts.lost;
            note(counts, marker(i) + " never arrived");
        } else {
            ++counts.duplicated;
            note(counts, marker(i) + " arrived " + std::to_string(n) + " times");
        }
    }
    counts.foreign = static_cast<int>(occurrences(received, "usercopy"));
    if (counts.foreign > 0)
        note(counts, "the user's own clipboard text was pasted " + std::to_string(counts.foreign) +
                         " times");
    return counts;
}

std::string describe(const SoakCounts& c) {
    std::string out = std::to_string(c.arrived) + "/" + std::to_string(c.sent) + " arrived, " +
                      std::to_string(c.lost) + " lost, " + std::to_string(c.duplicated) +
                      " twice, " + std::to_string(c.failed) + " failed, " +
                      std::to_string(c.not_restored) + " clipboards not restored, " +
                      std::to_string(c.foreign) + " foreign pastes";
    for (const auto& p : c.problems) out += "\n  " + p;
    return out;
}

}  // namespace zonvo::testing
