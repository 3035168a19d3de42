#include "shell/gtk/text_hinting.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>

#include "core/logging.h"

namespace zonvo {

namespace {

// A desktop states its choice through an XSETTINGS manager or the Xft resources; GTK's value
// is then the user's, and stays.
bool desktop_chose_hinting(Display* display) {
    const std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(display));
    Atom atom = XInternAtom(display, selection.c_str(), True);
    if (atom != None && XGetSelectionOwner(display, atom) != None) return true;
    return XGetDefault(display, "Xft", "hintstyle") != nullptr ||
           XGetDefault(display, "Xft", "hinting") != nullptr;
}

}  // namespace

// With nothing chosen, GTK falls back to medium hinting, and FreeType then fits the width of every
// letter to whole pixels while a space, which has no outline to fit, keeps its narrow designed
// width rounded down. The theme's body face has a space of 0.17 em: at the pages' small sizes the
// gaps between words all but vanish ("Presstogethertostartrecording"). Slight hinting, which fits
// heights only (the default of the large desktops), keeps every advance as designed.
void choose_text_hinting() {
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display)) return;
    if (desktop_chose_hinting(GDK_DISPLAY_XDISPLAY(gdk_display))) return;
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    g_object_set(settings, "gtk-xft-hinting", 1, "gtk-xft-hintstyle", "hintslight", nullptr);
    log_debug("zonvo_lib::shell",
              "The desktop sets no text hinting; the windows use slight hinting");
}

}  // namespace zonvo
