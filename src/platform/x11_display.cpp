/*
 * Opens connections to the X server and decides where their protocol errors go. Xlib has one error
 * handler per process, so on_x_error sorts each error: to the innermost trap of this thread on the
 * same display, else silently away if the display is in our_displays, else to the handler
 * installed before ours. The registry is shared by all threads under registry_mutex, while each
 * thread has its own chain of traps.
 */
#include "platform/x11_display.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace zonvo {

namespace {

// Head of this thread's chain of live traps, linked through outer_. Traps must end in the reverse
// order of their creation, as locals do, or the chain would point at a dead one.
thread_local X11ErrorTrap* current_trap = nullptr;

std::mutex registry_mutex;
std::vector<Display*> our_displays;
XErrorHandler previous_handler = nullptr;

bool is_ours(Display* display) {
    std::lock_guard lock(registry_mutex);
    return std::find(our_displays.begin(), our_displays.end(), display) != our_displays.end();
}

}  // namespace

int on_x_error(Display* display, XErrorEvent* event) {
    for (X11ErrorTrap* trap = current_trap; trap; trap = trap->outer_) {
        if (trap->display_ == display) {
            // Only the first code is kept, since later errors may just follow from it.
            if (trap->first_error_ == 0) trap->first_error_ = event->error_code;
            return 0;
        }
    }
    // An error on one of our connections outside a trap (a late reply to a window that went away)
    // changes nothing we rely on; other connections keep whatever handler they had.
    if (is_ours(display)) return 0;
    return previous_handler ? previous_handler(display, event) : 0;
}

namespace {

void install_handler_once() {
    static std::once_flag once;
    std::call_once(once, [] { previous_handler = XSetErrorHandler(&on_x_error); });
}

}  // namespace

Result<X11Display> X11Display::open() {
    install_handler_once();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        const char* name = std::getenv("DISPLAY");
        return fail(std::string("cannot open X display ") + (name ? name : "(DISPLAY is not set)"));
    }
    std::lock_guard lock(registry_mutex);
    our_displays.push_back(display);
    return X11Display(display);
}

X11Display::X11Display(X11Display&& other) noexcept : display_(other.display_) { other.display_ = nullptr; }

X11Display& X11Display::operator=(X11Display&& other) noexcept {
    // The swap hands our old connection to `other`, whose destructor closes it.
    std::swap(display_, other.display_);
    return *this;
}

X11Display::~X11Display() {
    if (!display_) return;
    // XCloseDisplay syncs with the server and can still bring in errors, so the display stays
    // registered until it returns.
    XCloseDisplay(display_);
    std::lock_guard lock(registry_mutex);
    our_displays.erase(std::remove(our_displays.begin(), our_displays.end(), display_), our_displays.end());
}

Atom X11Display::atom(const char* name) const { return XInternAtom(display_, name, False); }

std::string X11Display::atom_name(Atom atom) const {
    if (atom == None) return {};
    X11ErrorTrap trap(display_);
    char* name = XGetAtomName(display_, atom);
    if (!name) return {};
    std::string out(name);
    XFree(name);
    return out;
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display), outer_(current_trap) { current_trap = this; }

X11ErrorTrap::~X11ErrorTrap() {
    XSync(display_, False);  // errors of our requests arrive while we still listen for them
    current_trap = outer_;
}

int X11ErrorTrap::sync() {
    XSync(display_, False);
    return first_error_;
}

std::string X11ErrorTrap::describe(int code) const {
    char text[256] = {};
    XGetErrorText(display_, code, text, sizeof text);
    return text;
}

}  // namespace zonvo
