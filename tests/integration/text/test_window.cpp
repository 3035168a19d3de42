/*
 * Keeps one X window alive for the tests and records what reaches it. The constructor maps the
 * window and then starts a thread in run(), which from then on is the sole reader of the window's
 * own connection until the destructor joins it. Functions that change the window or query the
 * server from the test's thread open a short Connection of their own instead. A key press goes
 * into keys_, and Control+V also requests the clipboard, whose answer arrives later as a separate
 * event and goes into pastes_. Both lists are guarded by mutex_, and each addition wakes the wait
 * functions through changed_.
 */
#include "test_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <stdexcept>

namespace zonvo::testing {

namespace {

Display* open_or_throw() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) throw std::runtime_error("cannot open the test display");
    return d;
}

// A short-lived connection for changes made from the test's own thread.
struct Connection {
    Display* d = open_or_throw();
    ~Connection() {
        // The round trip makes the server process the queued requests before the connection
        // closes, so code on another connection sees the change as soon as the calling function
        // returns.
        XSync(d, False);
        XCloseDisplay(d);
    }
    Atom atom(const char* name) const { return XInternAtom(d, name, False); }
};

}  // namespace

TestWindow::TestWindow() {
    Display* d = open_or_throw();
    display_ = d;
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0xFFFFFF);
    // Must come before XMapWindow: without StructureNotifyMask in place the MapNotify that the
    // loop below waits for would not be delivered.
    XSelectInput(d, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask | PropertyChangeMask);
    XMapWindow(d, window_);
    XEvent event;
    // The focus can be set only on a viewable window, otherwise the server answers BadMatch, so
    // make_active() has to wait for the mapping. Reading events here is fine because the thread
    // does not exist yet.
    do {
        XNextEvent(d, &event);
    } while (event.type != MapNotify);
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
    make_active();
}

TestWindow::~TestWindow() {
    // The write makes stop_fd_ readable, which ends run(). The join has to come before the closes,
    // since the thread polls stop_fd_ and uses the display until it returns.
    std::uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof one);
    thread_.join();
    close(stop_fd_);
    auto* d = static_cast<Display*>(display_);
    XDestroyWindow(d, window_);
    XCloseDisplay(d);
}

void TestWindow::set_title(const std::string& utf8, bool net_wm_name) {
    Connection c;
    XDeleteProperty(c.d, window_, c.atom("_NET_WM_NAME"));
    if (net_wm_name) {
        XChangeProperty(c.d, window_, c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
        // WM_NAME gets a different text, so a reader that prefers it over _NET_WM_NAME reports
        // "legacy" instead of the title.
        XChangeProperty(c.d, window_, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>("legacy"), 6);
    } else {
        // WM_NAME as STRING is Latin-1: turn the test's UTF-8 (Latin-1 range only) into it.
        std::string latin1;
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            auto c0 = static_cast<unsigned char>(utf8[i]);
            if (c0 >= 0xC0 && i + 1 < utf8.size()) {
                // Joins a two-byte sequence into one character: é is C3 A9, so (0xC3 & 0x1F) << 6
                // gives 0xC0, and 0xA9 & 0x3F adds 0x29, making 0xE9.
                latin1 += static_cast<char>(((c0 & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
            } else {
                latin1 += static_cast<char>(c0);
            }
        }
        XChangeProperty(c.d, window_, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(latin1.data()), static_cast<int>(latin1.size()));
    }
}

void TestWindow::set_pid(std::optional<long> pid) {
    Connection c;
    if (!pid) {
        XDeleteProperty(c.d, window_, c.atom("_NET_WM_PID"));
        return;
    }
    // Xlib takes format 32 items as C longs, even where a long has 64 bits, so the value must be a
    // long and not a 32-bit integer.
    long value = *pid;
    XChangeProperty(c.d, window_, c.atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
}

void TestWindow::make_active() {
    // The property only names the active window; key events follow the input focus, so both are
    // set.
    set_active_window(window_);
    Connection c;
    XSetInputFocus(c.d, window_, RevertToPointerRoot, CurrentTime);
}

void TestWindow::set_active_window(unsigned long window) {
    Connection c;
    long value = static_cast<long>(window);
    XChangeProperty(c.d, DefaultRootWindow(c.d), c.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
}

void TestWindow::clear_clipboard() {
    Connection c;
    XSetSelectionOwner(c.d, c.atom("CLIPBOARD"), None, CurrentTime);
}

bool TestWindow::control_is_down() {
    Connection c;
    char keys[32];
    XQueryKeymap(c.d, keys);
    for (KeySym sym : {XK_Control_L, XK_Control_R}) {
        KeyCode code = XKeysymToKeycode(c.d, sym);
        // The server's key map holds one bit per keycode: keycode 37 is byte 4, bit 5. A keycode
        // of 0 means that the keysym is not on the keyboard.
        if (code && (keys[code / 8] & (1 << (code % 8)))) return true;
    }
    return false;
}

std::vector<ReceivedKey> TestWindow::keys() {
    std::lock_guard lock(mutex_);
    return keys_;
}

std::vector<std::string> TestWindow::pastes() {
    std::lock_guard lock(mutex_);
    return pastes_;
}

bool TestWindow::wait_for_pastes(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Counts everything since the last forget(), so pastes that arrived before the call satisfy it
    // at once. The result is false if the time runs out first.
    return changed_.wait_for(lock, timeout, [&] { return pastes_.size() >= count; });
}

bool TestWindow::wait_for_keys(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return keys_.size() >= count; });
}

void TestWindow::forget() {
    std::lock_guard lock(mutex_);
    keys_.clear();
    pastes_.clear();
}

void TestWindow::run() {
    auto* d = static_cast<Display*>(display_);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom paste_property = XInternAtom(d, "TEST_PASTE", False);
    while (true) {
        // Xlib's queue must be empty before poll(): events already read from the socket would not
        // wake it. XPending also flushes the output, which sends a selection request made in the
        // previous round.
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == KeyPress) {
                // Index 0 is the unshifted keysym, so Shift does not change the recorded name.
                KeySym sym = XLookupKeysym(&event.xkey, 0);
                const char* name = XKeysymToString(sym);
                // The state is the one just before this event, so pressing Control itself is
                // recorded with control false and the key after it with true.
                bool control = (event.xkey.state & ControlMask) != 0;
                {
                    std::lock_guard lock(mutex_);
                    keys_.push_back({name ? name : "?", control});
                }
                changed_.notify_all();
                if (sym == XK_v && control) {
                    XConvertSelection(d, clipboard, utf8, paste_property, window_, event.xkey.time);
                }
            } else if (event.type == SelectionNotify && event.xselection.property != None) {
                Atom type;
                int format;
                unsigned long items, after;
                unsigned char* data = nullptr;
                // Passing True deletes the property once it has been read to the end, leaving it
                // free for the next paste.
                XGetWindowProperty(d, window_, paste_property, 0, 0x1FFFFFFF, True, AnyPropertyType, &type, &format,
                                   &items, &after, &data);
                std::string text = data ? std::string(reinterpret_cast<char*>(data), items) : std::string();
                if (data) XFree(data);
                {
                    std::lock_guard lock(mutex_);
                    pastes_.push_back(std::move(text));
                }
                changed_.notify_all();
            } else if (event.type == SelectionNotify) {
                {
                    std::lock_guard lock(mutex_);
                    // The owner could not convert to UTF8_STRING, or there was no owner. The entry
                    // still counts as a paste, so a waiting test wakes up instead of timing out.
                    pastes_.push_back("<refused>");
                }
                changed_.notify_all();
            }
        }
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        poll(fds, 2, 200);
        if (fds[1].revents & POLLIN) return;
    }
}

}  // namespace zonvo::testing
