// The yardstick of the idle-footprint benchmark: a plain WebKitGTK program with as many windows as
// it is told (two by default), each a web view with one line of text, on the default web context
// with default settings. Sized like the app's two windows. Ends on SIGTERM or SIGINT.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

namespace {

gboolean quit(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 2;
    gtk_init(&argc, &argv);
    g_unix_signal_add(SIGTERM, quit, nullptr);
    g_unix_signal_add(SIGINT, quit, nullptr);
    for (int i = 0; i < count; ++i) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        const bool first = i == 0;
        gtk_window_set_default_size(GTK_WINDOW(window), first ? 920 : 220, first ? 720 : 90);
        const std::string title = "Bare window " + std::to_string(i + 1);
        gtk_window_set_title(GTK_WINDOW(window), title.c_str());
        GtkWidget* view = webkit_web_view_new();
        const std::string page = "<!doctype html><title>" + title + "</title><p>" + title + "</p>";
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), nullptr);
        gtk_container_add(GTK_CONTAINER(window), view);
        g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
        gtk_widget_show_all(window);
    }
    gtk_main();
    return 0;
}
