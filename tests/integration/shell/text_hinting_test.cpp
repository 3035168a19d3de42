// How the app's windows fit text to the pixel grid on a bare X display: slight hinting when the
// desktop has chosen nothing, the desktop's own choice when an XSETTINGS manager speaks for it.
#include "shell/gtk/text_hinting.h"

#include <gtest/gtest.h>

#include <string>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <gtk/gtk.h>
#undef Status

namespace zonvo {
namespace {

std::string hint_style() {
    gchar* style = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-xft-hintstyle", &style, nullptr);
    std::string out = style ? style : "";
    g_free(style);
    return out;
}

void settle() {
    for (int i = 0; i < 20; ++i) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        g_usleep(5000);
    }
}

TEST(TextHinting, SlightWithoutADesktopChoiceAndTheDesktopsChoiceOtherwise) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

    // A stand-in XSETTINGS manager, on a connection of its own, holds the manager's selection.
    Display* manager = XOpenDisplay(nullptr);
    ASSERT_NE(manager, nullptr);
    const std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(manager));
    Window owner = XCreateSimpleWindow(manager, DefaultRootWindow(manager), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(manager, XInternAtom(manager, selection.c_str(), False), owner, CurrentTime);
    XSync(manager, False);
    settle();
    g_object_set(gtk_settings_get_default(), "gtk-xft-hintstyle", "hintfull", nullptr);
    choose_text_hinting();
    EXPECT_EQ(hint_style(), "hintfull") << "the desktop's choice is the user's";

    XDestroyWindow(manager, owner);
    XCloseDisplay(manager);
    settle();
    g_object_set(gtk_settings_get_default(), "gtk-xft-hintstyle", "hintmedium", nullptr);
    choose_text_hinting();
    EXPECT_EQ(hint_style(), "hintslight");
}

}  // namespace
}  // namespace zonvo
