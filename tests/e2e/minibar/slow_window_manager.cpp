/*
 * Acts as a reparenting window manager by taking the root's substructure redirection, so that
 * other programs' map and configure requests arrive here as events. The constructor claims that
 * role and starts the thread only if the server granted it. From then on the thread alone uses the
 * display and the client map, until the destructor has joined it. A map request creates a tiny
 * frame with a deadline, a first move may push the deadline back, and run() sizes the frame once
 * it has passed.
 */
#include "slow_window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <sys/select.h>

#include <atomic>
#include <map>
#include <thread>

namespace zonvo::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Global because an Xlib error handler is given no pointer to the manager it serves.
std::atomic<bool> g_refused{false};

// Windows go away under the manager's feet all the time; only a refused selection of the root's
// redirection (another window manager runs) matters.
int on_x_error(Display*, XErrorEvent* e) {
    // XSelectInput reaches the server as a ChangeWindowAttributes request, hence this code. Other
    // errors are swallowed, where Xlib's default handler would end the process.
    if (e->error_code == BadAccess && e->request_code == X_ChangeWindowAttributes) g_refused = true;
    return 0;
}

}  // namespace

struct SlowWindowManager::State {
    struct Frame {
        ::Window frame = 0;
        int x = 0, y = 0, width = 0, height = 0;  // the frame's corner, the window's size
        // While false, the frame is still one pixel and has no borders.
        bool sized = false;
        // Set by the first move request, so that later ones do not postpone the sizing again.
        bool moved = false;
        Clock::time_point size_at;
    };

    Display* d = nullptr;
    ::Window root = 0;
    Atom extents = None;
    Borders borders;
    std::chrono::milliseconds delay{0};
    bool ok = false;
    std::atomic<bool> stop{false};
    std::map<::Window, Frame> clients;
    std::thread thread;

    // Sends the client its place in root coordinates, since inside a frame its real events count
    // from the frame's corner. With the frame at 100,50 and borders of 4 left and 24 top, it is
    // told 100,50 before sizing and 104,74 after.
    void tell_place(::Window w, const Frame& f) {
        XEvent e{};
        e.xconfigure.type = ConfigureNotify;
        e.xconfigure.event = w;
        e.xconfigure.window = w;
        e.xconfigure.x = f.x + (f.sized ? borders.left : 0);
        e.xconfigure.y = f.y + (f.sized ? borders.top : 0);
        e.xconfigure.width = f.width;
        e.xconfigure.height = f.height;
        e.xconfigure.above = None;
        XSendEvent(d, w, False, StructureNotifyMask, &e);
    }

    void size(::Window w, Frame& f) {
        // Set before tell_place(), which adds the borders only for a sized frame.
        f.sized = true;
        XResizeWindow(d, f.frame, static_cast<unsigned>(f.width + borders.left + borders.right),
                      static_cast<unsigned>(f.height + borders.top + borders.bottom));
        XMoveWindow(d, w, borders.left, borders.top);
        // Xlib takes 32-bit property values as an array of long, even where long has 64 bits.
        long sides[4] = {borders.left, borders.right, borders.top, borders.bottom};
        XChangeProperty(d, w, extents, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(sides), 4);
        tell_place(w, f);
    }

    void map_request(::Window w) {
        // A window shown again keeps its old frame, and with it the deadline or the size already
        // given.
        if (auto it = clients.find(w); it != clients.end()) {
            XMapWindow(d, w);
            XMapWindow(d, it->second.frame);
            return;
        }
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, w, &a) || a.override_redirect) return;
        Frame f;
        f.x = a.x;
        f.y = a.y;
        f.width = a.width;
        f.height = a.height;
        f.frame = XCreateSimpleWindow(d, root, a.x, a.y, 1, 1, 0, 0, 0);
        f.size_at = Clock::now() + delay;
        // Once reparented, the client's requests and its unmap and destroy events go through the
        // frame, no longer the root. Selecting them before the reparenting means none is missed.
        XSelectInput(d, f.frame, SubstructureRedirectMask | SubstructureNotifyMask);
        // When this connection closes, the server hands the client back to the root instead of
        // destroying it along with the frame.
        XAddToSaveSet(d, w);
        XReparentWindow(d, w, f.frame, 0, 0);
        XMapWindow(d, w);
        XMapWindow(d, f.frame);
        clients[w] = f;
    }

    void configure_request(const XConfigureRequestEvent& r) {
        auto it = clients.find(r.window);
        // A window without a frame gets just what it asked for, as redirection keeps the server
        // from doing it.
        if (it == clients.end()) {
            XWindowChanges c{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
            XConfigureWindow(d, r.window, static_cast<unsigned>(r.value_mask), &c);
            return;
        }
        Frame& f = it->second;
        if (r.value_mask & CWX) f.x = r.x;
        if (r.value_mask & CWY) f.y = r.y;
        if (r.value_mask & CWWidth) f.width = r.width;
        if (r.value_mask & CWHeight) f.height = r.height;
        // With a delay of 300 ms, a window shown at 0 and first moved at 100 is sized at 400;
        // another move at 200 changes nothing.
        if ((r.value_mask & (CWX | CWY)) && !f.moved) {
            f.moved = true;
            if (!f.sized) f.size_at = Clock::now() + delay;
        }
        XMoveWindow(d, f.frame, f.x, f.y);
        XResizeWindow(d, r.window, static_cast<unsigned>(f.width), static_cast<unsigned>(f.height));
        if (f.sized)
            XResizeWindow(d, f.frame, static_cast<unsigned>(f.width + borders.left + borders.right),
                          static_cast<unsigned>(f.height + borders.top + borders.bottom));
        tell_place(r.window, f);
    }

    void handle(XEvent& e) {
        switch (e.type) {
            case MapRequest:
                map_request(e.xmaprequest.window);
                break;
            case ConfigureRequest:
                configure_request(e.xconfigurerequest);
                break;
            case UnmapNotify:
                // The entry stays, so that map_request() can show the same frame again.
                if (auto it = clients.find(e.xunmap.window); it != clients.end())
                    XUnmapWindow(d, it->second.frame);
                break;
            case DestroyNotify:
                if (auto it = clients.find(e.xdestroywindow.window); it != clients.end()) {
                    XDestroyWindow(d, it->second.frame);
                    clients.erase(it);
                }
                break;
            default:
                break;
        }
    }

    void run() {
        const int fd = ConnectionNumber(d);
        while (!stop) {
            // Draining the queue first lets a waiting move request postpone the deadline before it
            // is checked. It also matters for select(), which does not see events Xlib has already
            // read.
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                handle(e);
            }
            for (auto& [w, f] : clients)
                if (!f.sized && Clock::now() >= f.size_at) size(w, f);
            XFlush(d);
            fd_set in;
            FD_ZERO(&in);
            FD_SET(fd, &in);
            // Wakes at least every 10 ms or so, as neither a deadline nor the stop flag makes the
            // descriptor readable.
            timeval wait{0, 10000};
            select(fd + 1, &in, nullptr, nullptr, &wait);
        }
    }
};

SlowWindowManager::SlowWindowManager(Borders borders, std::chrono::milliseconds delay)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.borders = borders;
    s.delay = delay;
    s.d = XOpenDisplay(nullptr);
    if (!s.d) return;
    XSetErrorHandler(on_x_error);
    s.root = DefaultRootWindow(s.d);
    s.extents = XInternAtom(s.d, "_NET_FRAME_EXTENTS", False);
    g_refused = false;
    XSelectInput(s.d, s.root, SubstructureRedirectMask | SubstructureNotifyMask);
    // Waits until the server has handled the selection, so that a refusal has reached the handler
    // before the flag is read.
    XSync(s.d, False);
    s.ok = !g_refused;
    if (s.ok) s.thread = std::thread([&s] { s.run(); });
}

SlowWindowManager::~SlowWindowManager() {
    State& s = *state_;
    s.stop = true;
    // The thread must be done before the display it uses is closed.
    if (s.thread.joinable()) s.thread.join();
    if (s.d) XCloseDisplay(s.d);
}

// Also false when no display could be opened.
bool SlowWindowManager::running() const {
    return state_->ok;
}

}  // namespace zonvo::testing
