#include "platform/x11_keyboard.h"


#include <cstdio>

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

}  // namespace

X11KeySender::X11KeySender() = default;
X11KeySender::~X11KeySender() = default;

Status X11KeySender::press(const Key& key) { return send(key, true); }
Status X11KeySender::release(const Key& key) { return send(key, false); }

Status X11KeySender::send(const Key& key, bool down) {
    std::lock_guard lock(mutex_);
    if (!display_) {
        auto opened = X11Display::open();
        if (!opened) return fail(opened.error());
        int event_base, error_base, major, minor;
        if (!XTestQueryExtension(opened->get(), &event_base, &error_base, &major, &minor)) {
            return fail("the X server has no XTEST extension");
        }
        display_ = std::make_unique<X11Display>(std::move(*opened));
    }
    Display* d = display_->get();
    KeyCode code = XKeysymToKeycode(d, keysym_of(key));
    if (code == 0) return fail("no key types " + describe(key) + " on the current keyboard layout");
    X11ErrorTrap trap(d);
    if (!XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime)) {
        return fail("XTestFakeKeyEvent failed for " + describe(key));
    }
    if (int error = trap.sync(); error != 0) return fail(trap.describe(error));
    return ok();
}

}  // namespace zonvo
