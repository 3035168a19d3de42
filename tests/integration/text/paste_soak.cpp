/*
 * Pastes numbered markers one by one into a child program, then searches everything the program
 * received for each of them. Separate clipboard objects stand for the app, the user and an
 * onlooker, so a restored clipboard is judged from outside the app's own object. Failed pastes and
 * clipboards not restored are counted during the loop; arrivals, losses and duplicates are counted
 * from a single reading of the target's output after the last paste has had time to land.
 */
#include "paste_soak.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "core/json.h"
#include "platform/x11_clipboard.h"
#include "platform/x11_keyboard.h"
#include "paste_targets.h"
#include "test_window.h"
#include "text/text_injection.h"

// Last: Xlib defines names (Status) that the headers above use.
#include <X11/Xlib.h>

namespace zonvo::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The closing bracket keeps one marker from being the beginning of another: 7 gives "<zv00007>",
// which is not found inside the marker of 70 or 700.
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

// A clipboard with neither plain text nor a UTF8_STRING format gives nullopt, the same value the
// soak expects after a round that began with an empty clipboard.
std::optional<std::string> clipboard_text(const ClipboardContents& contents) {
    if (contents.text) return contents.text;
    for (const auto& f : contents.formats) {
        if (f.target == "UTF8_STRING") return f.data;
    }
    return std::nullopt;
}

// For the problem report: the owner's window id in decimal, followed by its title if it has one. A
// clipboard without an owner gives "0".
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

// The cap limits only the report; the counters go on past it.
void note(SoakCounts& counts, std::string problem) {
    if (counts.problems.size() < (std::getenv("ZONVO_SOAK_VERBOSE") ? 10000u : 10u))
        counts.problems.push_back(std::move(problem));
}

}  // namespace

SoakCounts run_paste_soak(const SoakOptions& options) {
    const int count = options.count;
    fs::create_directories(options.work_dir);
    std::unique_ptr<TargetProgram> target;
    if (options.target == PasteTarget::GtkTextView)
        target = std::make_unique<GtkTextTarget>(options.work_dir, options.target_busy_ms);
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
        // With empty_every 5 this clears the clipboard in rounds 4, 9, 14 and so on, and with 0 in
        // no round. The users variable then stays nullopt, which is what the check after the paste
        // expects to read back.
        if (options.empty_every > 0 && i % options.empty_every == options.empty_every - 1) {
            TestWindow::clear_clipboard();
        } else {
            users = "usercopy" + std::to_string(i) + ";";
            if (auto s = user.set(ClipboardContents::from_text(*users)); !s)
                note(counts, "user copy failed: " + s.error());
        }

        ++counts.sent;
        // A paste that fails here is still searched for at the end, so one round can count as
        // failed and also as arrived or lost.
        if (auto s = inject_text(app_clipboard, keys, marker(i) + " "); !s) {
            ++counts.failed;
            note(counts, marker(i) + ": " + s.error());
        }

        // Read before the pause, so pause_ms gives a late restore no extra time to pass the check.
        auto after = reader.read_all(1500ms, 1 << 20);
        if (options.pause_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(options.pause_ms));
        std::optional<std::string> now = after ? clipboard_text(*after) : std::nullopt;
        // A failed read also leaves now at nullopt, which would pass for a correctly empty
        // clipboard without the test of after.
        if (!after || now != users) {
            ++counts.not_restored;
            note(counts, marker(i) + ": clipboard afterwards " +
                             (after ? now.value_or("<empty>") : after.error()) + " owner " +
                             owner_name());
        }
    }

    // The last paste may still be on its way.
    const std::string last = marker(count - 1);
    // A lost last marker costs these five seconds but does not hang the soak.
    auto end = Clock::now() + 5s;
    while (target->received().find(last) == std::string::npos && Clock::now() < end)
        std::this_thread::sleep_for(50ms);
    // Leaves time for a second copy of the last marker to show up as a duplicate.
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
    // The user's copies read "usercopy0;", "usercopy1;" and so on, so the shared beginning finds
    // one from whichever round it came.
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
