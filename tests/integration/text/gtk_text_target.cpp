// A GTK 3 window with one text view that takes the keyboard focus, as a paste target for tests:
// "ready" on standard output once the view has the focus, then every text inserted into its
// buffer as one line "insert <JSON string>", and every key press as "key <keyval name> control" or
// "key <keyval name> plain", the keyval as GDK translated it for the view. With "--busy-ms N" it
// stands for a busy program: its main loop is held up N ms before it acts on each Control+V.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void write_line(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string json_string(const char* text, int length) {
    std::string out = "\"";
    for (int i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void on_insert(GtkTextBuffer*, GtkTextIter*, gchar* text, gint length, gpointer) {
    write_line("insert " + json_string(text, length));
}

int busy_ms = 0;

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
    const char* name = gdk_keyval_name(event->keyval);
    write_line(std::string("key ") + (name ? name : "?") +
               ((event->state & GDK_CONTROL_MASK) ? " control" : " plain"));
    if (busy_ms > 0 && (event->state & GDK_CONTROL_MASK) &&
        (event->keyval == GDK_KEY_v || event->keyval == GDK_KEY_V))
        g_usleep(static_cast<gulong>(busy_ms) * 1000);
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
    static bool said = false;
    if (!said) write_line("ready");
    said = true;
    return FALSE;
}

// There is no window manager on the test display to hand the focus over.
gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer) {
    GdkWindow* window = gtk_widget_get_window(widget);
    XSetInputFocus(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), RevertToParent,
                   CurrentTime);
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--busy-ms") busy_ms = std::atoi(argv[i + 1]);
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "paste target");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    GtkWidget* view = gtk_text_view_new();
    // Wrapped like an editor's: a line wider than X's 32767 pixels breaks GTK's drawing, and
    // with it the view, after about 400 pastes of a dozen characters.
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "insert-text",
                     G_CALLBACK(on_insert), nullptr);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    g_signal_connect(view, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);
    gtk_main();
    return 0;
}
