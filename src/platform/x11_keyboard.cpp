#include "platform/x11_keyboard.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "core/logging.h"
#include "core/thread_name.h"
#include "platform/x11_display.h"

namespace zonvo {

namespace {

KeySym keysym_of(const Key& key) {
    switch (key.kind) {
        case Key::Kind::Control: return XK_Control_L;
        case Key::Kind::Return: return XK_Return;
        case Key::Kind::Tab: return XK_Tab;
        case Key::Kind::Escape: return XK_Escape;
        case Key::Kind::Delete: return XK_Delete;
        case Key::Kind::Backspace: return XK_BackSpace;
        case Key::Kind::Character: break;
    }
    char32_t c = key.character;
    // Latin-1 characters are their own keysyms; the rest use the Unicode keysym range.
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<KeySym>(c);
    return static_cast<KeySym>(0x01000000 | c);
}

std::string describe(const Key& key) {
    if (key.kind != Key::Kind::Character) return XKeysymToString(keysym_of(key));
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(key.character));
    return text;
}

// The keyboard's map as the server has it now: the layout or its group may change between two
// keys, and a focused program reads it afresh too.
class KeyboardMap {
public:
    explicit KeyboardMap(Display* d)
        : xkb_(XkbGetMap(d, XkbAllClientInfoMask | XkbAllServerInfoMask, XkbUseCoreKbd)) {}
    ~KeyboardMap() {
        if (xkb_) XkbFreeKeyboard(xkb_, 0, True);
    }
    KeyboardMap(const KeyboardMap&) = delete;
    KeyboardMap& operator=(const KeyboardMap&) = delete;

    bool loaded() const { return xkb_ != nullptr; }

    // The first key that types `keysym` with `mods` down in `group`, as a program translates it;
    // 0 when none does.
    KeyCode key_typing(KeySym keysym, unsigned mods, int group) const {
        for (int code = xkb_->min_key_code; code <= xkb_->max_key_code; ++code) {
            unsigned consumed = 0;
            KeySym typed = NoSymbol;
            if (XkbTranslateKeyCode(xkb_, static_cast<KeyCode>(code),
                                    XkbBuildCoreState(mods, group), &consumed, &typed) &&
                typed == keysym) {
                return static_cast<KeyCode>(code);
            }
        }
        return 0;
    }

    // A key code that nothing uses: no symbols, no actions, no modifiers. The highest one, as
    // keyboards seldom send those.
    KeyCode free_key() const {
        for (int code = xkb_->max_key_code; code >= xkb_->min_key_code; --code) {
            if (XkbKeyNumGroups(xkb_, code) != 0) continue;
            if (xkb_->map->modmap && xkb_->map->modmap[code] != 0) continue;
            if (xkb_->server && ((xkb_->server->vmodmap && xkb_->server->vmodmap[code] != 0) ||
                                 (xkb_->server->key_acts && XkbKeyHasActions(xkb_, code)))) {
                continue;
            }
            return static_cast<KeyCode>(code);
        }
        return 0;
    }

private:
    XkbDescPtr xkb_;
};

}  // namespace

X11KeySender::X11KeySender() = default;

X11KeySender::~X11KeySender() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    give_back_changed_.notify_all();
    if (give_back_thread_.joinable()) give_back_thread_.join();
    std::lock_guard lock(mutex_);
    if (display_) (void)give_back_locked();
}

Status X11KeySender::connect_locked() {
    if (display_) return ok();
    auto opened = X11Display::open();
    if (!opened) return fail(opened.error());
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(opened->get(), &event_base, &error_base, &major, &minor)) {
        return fail("the X server has no XTEST extension");
    }
    display_ = std::make_unique<X11Display>(std::move(*opened));
    return ok();
}

Status X11KeySender::press(const Key& key) {
    std::lock_guard lock(mutex_);
    if (auto connected = connect_locked(); !connected) return connected;
    auto code = code_for_locked(key, true);
    if (!code) return fail(code.error());
    down_.push_back({key, *code});
    return send_locked(*code, true, key);
}

Status X11KeySender::release(const Key& key) {
    std::lock_guard lock(mutex_);
    if (auto connected = connect_locked(); !connected) return connected;
    // The key that went down comes up, whatever the layout says by now.
    auto it =
        std::find_if(down_.rbegin(), down_.rend(), [&](const Down& d) { return d.key == key; });
    Result<unsigned char> code =
        it != down_.rend() ? Result<unsigned char>(it->code) : code_for_locked(key, false);
    if (!code) return fail(code.error());
    auto sent = send_locked(*code, false, key);
    if (sent && it != down_.rend()) down_.erase(std::next(it).base());
    return sent;
}

void X11KeySender::begin_use() {
    std::lock_guard lock(mutex_);
    ++users_;
}

Status X11KeySender::end_use(std::chrono::milliseconds read_time) {
    std::lock_guard lock(mutex_);
    if (users_ > 0) --users_;
    // A use still going on gives the loans back at its own end.
    if (users_ > 0 || lent_.empty()) return ok();
    // An earlier use may still be waiting for a busy program to read its keys through a loan:
    // a use that needs no time of its own keeps that wait instead of ending it.
    const auto now = std::chrono::steady_clock::now();
    if (read_time.count() <= 0 && (!give_back_at_ || *give_back_at_ <= now)) return give_back_locked();
    const auto at = now + std::max(read_time, std::chrono::milliseconds(0));
    if (!give_back_at_ || *give_back_at_ < at) give_back_at_ = at;
    if (!give_back_thread_.joinable()) give_back_thread_ = std::thread([this] { give_back_when_due(); });
    give_back_changed_.notify_all();
    return ok();
}

void X11KeySender::give_back_when_due() {
    set_thread_name("key-loans");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!give_back_at_) {
            give_back_changed_.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < *give_back_at_) {
            give_back_changed_.wait_until(lock, *give_back_at_);
            continue;
        }
        give_back_at_.reset();
        if (users_ > 0) continue;
        if (auto given = give_back_locked(); !given) {
            log_warn("zonvo_lib::injection", "Could not put the keyboard map back",
                     {log_display("error", given.error())});
        }
    }
}

Result<unsigned char> X11KeySender::code_for_locked(const Key& key, bool may_lend) {
    Display* d = display_->get();
    const KeySym keysym = keysym_of(key);
    XkbStateRec state{};
    if (XkbGetState(d, XkbUseCoreKbd, &state) != Success) {
        return fail("the keyboard's state cannot be read (no XKB extension)");
    }
    KeyboardMap map(d);
    if (!map.loaded()) return fail("the keyboard map cannot be read (no XKB extension)");
    // As the program will see it: with our Control down, but in no other state of the user's.
    const bool control_down = std::any_of(down_.begin(), down_.end(), [](const Down& down) {
        return down.key.kind == Key::Kind::Control;
    });
    if (KeyCode code = map.key_typing(keysym, control_down ? ControlMask : 0, state.group)) {
        return code;
    }
    const std::string missing = "no key types " + describe(key) + " on the current keyboard layout";
    // A lent key would type Control_L but hold no Control modifier.
    if (!may_lend || key.kind == Key::Kind::Control) return fail(missing);
    const KeyCode spare = map.free_key();
    if (spare == 0) return fail(missing + ", and its map has no free key code to lend it");

    // Both levels, so neither Shift nor Caps Lock changes it; one group, which every active
    // group wraps into.
    KeySym typed[2] = {keysym, keysym};
    X11ErrorTrap trap(d);
    XChangeKeyboardMapping(d, spare, 2, typed, 1);
    if (int error = trap.sync(); error != 0) {
        return fail("cannot lend key code " + std::to_string(spare) + " to " + describe(key) +
                    ": " + trap.describe(error));
    }
    lent_.push_back(spare);
    return spare;
}

Status X11KeySender::send_locked(unsigned char code, bool down, const Key& key) {
    Display* d = display_->get();
    X11ErrorTrap trap(d);
    if (!XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime)) {
        return fail("XTestFakeKeyEvent failed for " + describe(key));
    }
    if (int error = trap.sync(); error != 0) return fail(trap.describe(error));
    return ok();
}

Status X11KeySender::give_back_locked() {
    give_back_at_.reset();
    if (lent_.empty()) return ok();
    Display* d = display_->get();
    X11ErrorTrap trap(d);
    for (unsigned char lent : lent_) {
        // A lent key still down comes up first, or the server would keep it pressed.
        for (auto it = down_.begin(); it != down_.end();) {
            if (it->code != lent) {
                ++it;
                continue;
            }
            XTestFakeKeyEvent(d, it->code, False, CurrentTime);
            it = down_.erase(it);
        }
        KeySym nothing[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(d, lent, 2, nothing, 1);
    }
    lent_.clear();
    if (int error = trap.sync(); error != 0) {
        return fail("cannot put the keyboard map back: " + trap.describe(error));
    }
    return ok();
}

}  // namespace zonvo
