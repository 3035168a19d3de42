/*
 * Turns key combinations into passive X11 key grabs and reports their presses and releases to a
 * sink. start() opens a private display connection, reads which modifiers the lock keys sit on and
 * starts one thread, which from then on makes the X calls until the destructor has joined it.
 * Public methods queue a task through Impl::call(), wake that thread through an eventfd and wait
 * for the answer, so the map of grabs needs no lock. Key events go the other way: run() reads
 * them, dispatch() matches them with a grab, and the sink is called on the X thread.
 */
#include "shell/gtk/x11_shortcut_grabber.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
#undef Status

#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/logging.h"
#include "core/thread_name.h"

namespace zonvo {

namespace {

// Finds the modifier bits a key is bound to, or 0 when the keysym has no key or no modifier. The
// map has eight rows of max_keypermod keycodes, and row n stands for bit 1 << n: a Num Lock found
// in row 4 gives 0x10, which is Mod2Mask.
unsigned modifier_mask_for(Display* display, KeySym keysym) {
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return 0;
    KeyCode code = XKeysymToKeycode(display, keysym);
    unsigned mask = 0;
    if (code != 0) {
        for (int mod = 0; mod < 8; ++mod) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                if (map->modifiermap[mod * map->max_keypermod + k] == code) mask |= 1u << mod;
            }
        }
    }
    XFreeModifiermap(map);
    return mask;
}

// The server's names of its keys ("TLDE", "AE01"), read once for a batch of look-ups.
class KeyNames {
  public:
    explicit KeyNames(Display* display) : xkb_(XkbGetMap(display, 0, XkbUseCoreKbd)) {
        if (xkb_ && (XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, xkb_) != Success ||
                     !xkb_->names || !xkb_->names->keys)) {
            XkbFreeKeyboard(xkb_, 0, True);
            xkb_ = nullptr;
        }
    }
    ~KeyNames() {
        if (xkb_) XkbFreeKeyboard(xkb_, 0, True);
    }
    KeyNames(const KeyNames&) = delete;
    KeyNames& operator=(const KeyNames&) = delete;

    // The keycode of the key named `position`, or 0.
    KeyCode keycode(const std::string& position) const {
        // Names are at most four characters long, and one that fills all four has no terminating
        // NUL, hence the bounded compares and strnlen below.
        if (!xkb_ || position.empty() || position.size() > XkbKeyNameLength) return 0;
        auto same = [](const char* name, const std::string& wanted) {
            return std::strncmp(name, wanted.c_str(), XkbKeyNameLength) == 0;
        };
        std::string real = position;
        for (int i = 0; xkb_->names->key_aliases && i < xkb_->names->num_key_aliases; ++i) {
            if (same(xkb_->names->key_aliases[i].alias, position)) {
                real.assign(xkb_->names->key_aliases[i].real,
                            strnlen(xkb_->names->key_aliases[i].real, XkbKeyNameLength));
                break;
            }
        }
        for (int code = xkb_->min_key_code; code <= xkb_->max_key_code; ++code) {
            if (same(xkb_->names->keys[code].name, real)) return static_cast<KeyCode>(code);
        }
        return 0;
    }

  private:
    XkbDescPtr xkb_;
};

KeyCode keycode_typing(Display* display, const std::string& keysym_name) {
    KeySym keysym = XStringToKeysym(keysym_name.c_str());
    return keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
}

// Chooses the keycode to grab. A key that follows the layout is looked up by the symbol it types,
// and by its place only if no key types that; any other key goes the opposite way round. 0 means
// that both look-ups failed.
KeyCode resolve(Display* display, const ShortcutKey& key) {
    if (key.follows_layout) {
        KeyCode code = keycode_typing(display, key.key);
        return code != 0 ? code : KeyNames(display).keycode(key.position);
    }
    KeyCode code = KeyNames(display).keycode(key.position);
    return code != 0 ? code : keycode_typing(display, key.key);
}

// Appends one code point as one to four bytes; the caller keeps it at or below 0x10FFFF. U+02DA
// takes the two-byte branch: 0xC0 | 0x0B gives 0xCB and 0x80 | 0x1A gives 0x9A.
void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The character a key cap shows for a keysym; a dead key shows its accent.
std::optional<std::string> printed(KeySym keysym) {
    struct Dead {
        KeySym keysym;
        std::uint32_t shown;
    };
    static constexpr Dead kDead[] = {
        {XK_dead_grave, 0x60},      {XK_dead_acute, 0xB4},     {XK_dead_circumflex, 0x5E},
        {XK_dead_tilde, 0x7E},      {XK_dead_diaeresis, 0xA8}, {XK_dead_cedilla, 0xB8},
        {XK_dead_abovering, 0x2DA}, {XK_dead_caron, 0x2C7},    {XK_dead_macron, 0xAF},
        {XK_dead_breve, 0x2D8},     {XK_dead_abovedot, 0x2D9}, {XK_dead_doubleacute, 0x2DD},
        {XK_dead_ogonek, 0x2DB},
    };
    std::uint32_t c = 0;
    // Latin-1 keysyms equal their code points. The ranges leave out the space (0x20) and the
    // no-break space (0xA0), which would print as an empty cap.
    if ((keysym >= 0x21 && keysym <= 0x7E) || (keysym >= 0xA1 && keysym <= 0xFF)) {
        c = static_cast<std::uint32_t>(keysym);
    } else if ((keysym & 0xFF000000) == 0x01000000) {
        // Unicode keysyms carry the code point in the low 24 bits: 0x01000416 gives U+0416.
        c = static_cast<std::uint32_t>(keysym & 0x00FFFFFF);
    } else {
        for (const auto& d : kDead) {
            if (d.keysym == keysym) c = d.shown;
        }
    }
    if (c < 0x21 || c > 0x10FFFF) return std::nullopt;
    std::string out;
    append_utf8(out, c);
    return out;
}

}  // namespace

struct X11ShortcutGrabber::Impl {
    struct Grab {
        unsigned keycode;
        unsigned modifiers;
    };

    Display* display = nullptr;
    xcb_connection_t* xcb = nullptr;
    Window root = 0;
    int wake = -1;
    bool detectable_repeat = false;
    unsigned lock_masks = 0;  // Caps Lock, Num Lock, Scroll Lock
    KeyEventSink sink;
    std::thread thread;
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    std::map<std::uint32_t, Grab> grabs;  // thread-owned
    std::uint32_t next_id = 1;

    // Runs the work on the X thread and waits for it.
    template <class F>
    auto call(F work) -> decltype(work()) {
        // The caller must not be the X thread, so the sink may not call in here: get() would wait
        // for a task that only the waiting thread could run.
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        {
            std::lock_guard g(mutex);
            // The queue holds just a reference to the task on this stack frame, which is why the
            // function must not return before get() has the result.
            tasks.emplace_back([&task] { task(); });
        }
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = write(wake, &one, sizeof one);
        return result.get();
    }

    // Lists each combination of the lock bits, including none, since X matches a grab's modifiers
    // exactly. With Caps Lock on 0x02 and Num Lock on 0x10 the result is 0, 0x02, 0x10 and 0x12,
    // so one shortcut takes four grabs.
    std::vector<unsigned> lock_variants() const {
        std::vector<unsigned> bits;
        for (unsigned b = 0; b < 8; ++b) {
            if (lock_masks & (1u << b)) bits.push_back(1u << b);
        }
        std::vector<unsigned> out;
        for (unsigned subset = 0; subset < (1u << bits.size()); ++subset) {
            unsigned mask = 0;
            for (std::size_t i = 0; i < bits.size(); ++i) {
                if (subset & (1u << i)) mask |= bits[i];
            }
            out.push_back(mask);
        }
        return out;
    }

    void ungrab_variants(const Grab& g) {
        for (unsigned variant : lock_variants()) {
            xcb_ungrab_key(xcb, static_cast<xcb_keycode_t>(g.keycode), root,
                           static_cast<std::uint16_t>(g.modifiers | variant));
        }
        xcb_flush(xcb);
    }

    std::vector<std::optional<std::string>> do_labels(const std::vector<std::string>& positions) {
        std::vector<std::optional<std::string>> out(positions.size());
        XkbStateRec state{};
        if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return out;
        KeyNames names(display);
        for (std::size_t i = 0; i < positions.size(); ++i) {
            KeyCode code = names.keycode(positions[i]);
            if (code == 0) continue;
            KeySym keysym = NoSymbol;
            unsigned consumed = 0;
            // Looks up the symbol in the active layout group with no modifier held, so a letter
            // key gives its unshifted character.
            if (XkbLookupKeySym(display, code, XkbBuildCoreState(0, state.group), &consumed,
                                &keysym)) {
                out[i] = printed(keysym);
            }
        }
        return out;
    }

    Result<std::uint32_t> do_grab(const ShortcutKey& key) {
        KeyCode keycode = resolve(display, key);
        if (keycode == 0) return fail("the key \"" + key.key + "\" is not on this keyboard");
        unsigned modifiers = 0;
        if (key.modifiers & kModShift) modifiers |= ShiftMask;
        if (key.modifiers & kModControl) modifiers |= ControlMask;
        if (key.modifiers & kModAlt) modifiers |= Mod1Mask;
        if (key.modifiers & kModSuper) modifiers |= Mod4Mask;
        for (const auto& [id, g] : grabs) {
            // The server lets a client repeat its own grab without an error, so a duplicate has to
            // be caught here; two ids on one grab would both lose it at the first ungrab.
            if (g.keycode == keycode && g.modifiers == modifiers) return fail("already registered");
        }
        // Checked requests report a grab held by another client to us alone, whatever error
        // handler the toolkit has installed for its own connection.
        std::vector<xcb_void_cookie_t> cookies;
        for (unsigned variant : lock_variants()) {
            cookies.push_back(xcb_grab_key_checked(xcb, 1, root, static_cast<std::uint16_t>(modifiers | variant),
                                                   keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
        bool taken = false;
        for (auto cookie : cookies) {
            if (xcb_generic_error_t* error = xcb_request_check(xcb, cookie)) {
                taken = true;
                std::free(error);
            }
        }
        Grab g{keycode, modifiers};
        if (taken) {
            // Some variants may have been granted before one was refused. Ungrabbing them all
            // leaves no half-registered shortcut, and the other client's grabs are not affected.
            ungrab_variants(g);
            return fail("the key combination is already registered by another application");
        }
        std::uint32_t id = next_id++;
        grabs[id] = g;
        return id;
    }

    void do_ungrab(std::uint32_t id) {
        auto it = grabs.find(id);
        if (it == grabs.end()) return;
        ungrab_variants(it->second);
        grabs.erase(it);
    }

    void dispatch(XKeyEvent& e, bool pressed) {
        // Drops the lock bits and whatever else is not part of a shortcut, such as mouse buttons.
        // Ctrl with Num Lock on arrives as 0x14 and becomes 0x04, which equals ControlMask.
        unsigned state = e.state & ~lock_masks & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
        for (const auto& [id, g] : grabs) {
            if (g.keycode == e.keycode && g.modifiers == state) {
                sink(id, pressed);
                return;
            }
        }
        // A release after a modifier was let go first still ends the press of that key.
        if (!pressed) {
            // The modifiers no longer tell which grab was pressed, so each grab on this key gets
            // the release, and the sink may see one for an id that had no press.
            for (const auto& [id, g] : grabs) {
                if (g.keycode == e.keycode) sink(id, false);
            }
        }
    }

    void run() {
        set_thread_name("x11-shortcuts");
        int xfd = ConnectionNumber(display);
        for (;;) {
            // Xlib may already have read events into its own queue, where poll() cannot see them,
            // so the queue is emptied before sleeping.
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == KeyPress) {
                    dispatch(event.xkey, true);
                } else if (event.type == KeyRelease) {
                    // Without detectable auto-repeat a held key sends release and press pairs
                    // with one time stamp; such a pair is no release.
                    if (!detectable_repeat && XPending(display) > 0) {
                        XEvent next;
                        XPeekEvent(display, &next);
                        if (next.type == KeyPress && next.xkey.time == event.xkey.time &&
                            next.xkey.keycode == event.xkey.keycode) {
                            // Takes the press off the queue too, so neither half of the pair
                            // reaches dispatch().
                            XNextEvent(display, &next);
                            continue;
                        }
                    }
                    dispatch(event.xkey, false);
                } else if (event.type == MappingNotify) {
                    XRefreshKeyboardMapping(&event.xmapping);
                }
            }
            std::deque<std::function<void()>> work;
            {
                std::lock_guard g(mutex);
                work.swap(tasks);
                // Tasks queued before the stop are still run, so no caller is left waiting in
                // call().
                if (stopping && work.empty()) return;
            }
            for (auto& w : work) w();
            // Checking a grab's reply reads from the connection and can bring in key events as
            // well, so the X queue is looked at again before poll().
            if (!work.empty()) continue;
            pollfd fds[2] = {{xfd, POLLIN, 0}, {wake, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            // One read resets the counter however many writes came before it. A write that comes
            // after the swap above leaves the descriptor readable, so poll() returns at once.
            if (fds[1].revents & POLLIN) {
                std::uint64_t count;
                [[maybe_unused]] auto n = read(wake, &count, sizeof count);
            }
        }
    }
};

Result<std::unique_ptr<X11ShortcutGrabber>> X11ShortcutGrabber::start(KeyEventSink sink) {
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(nullptr);
    if (!impl->display) return fail("Global shortcuts: cannot open the X display");
    XSetEventQueueOwner(impl->display, XlibOwnsEventQueue);
    impl->xcb = XGetXCBConnection(impl->display);
    impl->root = DefaultRootWindow(impl->display);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(impl->display, True, &supported);
    impl->detectable_repeat = supported;
    impl->lock_masks = LockMask | modifier_mask_for(impl->display, XK_Num_Lock) |
                       modifier_mask_for(impl->display, XK_Scroll_Lock);
    // A lock key that shares a bit with Shift, Control, Alt or Super gives that bit up; otherwise
    // dispatch() would strip it and shortcuts with that modifier would not match.
    impl->lock_masks &= ~static_cast<unsigned>(ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
    impl->sink = std::move(sink);
    impl->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wake < 0) {
        XCloseDisplay(impl->display);
        return fail("Global shortcuts: cannot create a wake-up descriptor");
    }
    XFlush(impl->display);
    auto* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    if (!impl->detectable_repeat) {
        log_warn("zonvo_lib::shell", "The X server cannot report key repeats; they are filtered by time stamp");
    }
    return std::unique_ptr<X11ShortcutGrabber>(new X11ShortcutGrabber(std::move(impl)));
}

X11ShortcutGrabber::X11ShortcutGrabber(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11ShortcutGrabber::~X11ShortcutGrabber() {
    if (!impl_) return;
    {
        std::lock_guard g(impl_->mutex);
        impl_->stopping = true;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(impl_->wake, &one, sizeof one);
    // The thread uses both the descriptor and the display, so they are closed only after the join.
    // Closing the connection also makes the server drop the remaining grabs.
    if (impl_->thread.joinable()) impl_->thread.join();
    close(impl_->wake);
    XCloseDisplay(impl_->display);
}

Result<std::uint32_t> X11ShortcutGrabber::grab(const ShortcutKey& key) {
    return impl_->call([this, key] { return impl_->do_grab(key); });
}

std::vector<std::optional<std::string>> X11ShortcutGrabber::labels_at(
    const std::vector<std::string>& positions) {
    return impl_->call([this, positions] { return impl_->do_labels(positions); });
}

void X11ShortcutGrabber::ungrab(std::uint32_t id) {
    impl_->call([this, id] { impl_->do_ungrab(id); });
}

}  // namespace zonvo
