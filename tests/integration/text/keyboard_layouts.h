#pragma once
// Keyboard layouts as a test sets them on its own X display with setxkbmap, and what it reads of
// the keyboard to see that a paste left it as it was. Include after every header that uses the name
// Status: Xlib defines it as a macro.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "eventually.h"

namespace zonvo::testing {

struct Layout {
    const char* name;
    const char* layouts;  // for setxkbmap -layout
    int group;            // the active one, from 0
};

inline void PrintTo(const Layout& layout, std::ostream* out) {
    *out << layout.name;
}

inline std::string output_of(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 65536> buffer;
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    pclose(pipe);
    return out;
}

// The whole keymap as xkbcomp writes it out.
inline std::string keymap_text() {
    return output_of("xkbcomp -xkb \"$DISPLAY\" - 2>/dev/null");
}

struct Connection {
    Display* d = XOpenDisplay(nullptr);
    ~Connection() {
        if (d) XCloseDisplay(d);
    }
};

inline int active_group() {
    Connection c;
    XkbStateRec state{};
    XkbGetState(c.d, XkbUseCoreKbd, &state);
    return state.locked_group;
}

// The key codes held down on the keyboard now.
inline std::vector<int> keys_down() {
    Connection c;
    char keys[32];
    XQueryKeymap(c.d, keys);
    std::vector<int> down;
    for (int code = 0; code < 256; ++code) {
        if (keys[code / 8] & (1 << (code % 8))) down.push_back(code);
    }
    return down;
}

inline void use_layout(const Layout& layout) {
    using namespace std::chrono_literals;
    ASSERT_EQ(std::system((std::string("setxkbmap -layout '") + layout.layouts + "'").c_str()), 0);
    Connection c;
    ASSERT_TRUE(XkbLockGroup(c.d, XkbUseCoreKbd, static_cast<unsigned>(layout.group)));
    XSync(c.d, False);
    ASSERT_TRUE(eventually([&] { return active_group() == layout.group; }, 5s));
}

}  // namespace zonvo::testing
