#pragma once
// See-through windows on an X11 desktop. A compositing manager blends such a window with what lies
// below it; without one the X server paints its clear pixels black. There the window is cut (X
// Shape: both what is drawn and what takes the pointer) to the boxes its page reports, so the rest
// of it is truly absent. Whether a compositing manager runs is followed for as long as the program
// runs (GDK watches the owner of the screen's _NET_WM_CM_S<n> selection): one that starts gets the
// whole window back, one that stops leaves the cut window.
// A web view in such a window paints through WebKit's compositing layers only while a compositing
// manager runs: there, painted directly, what its page drew before clearing it (the theme's
// vignette, gone once the minibar's page starts) would stay over the desktop. Without one the cut
// hides nothing the page did not draw, and the layers would only cost memory and, under a
// software GL, tenths of a second on the first frame of every new layer (the first dictation's
// state).
#include <gtk/gtk.h>

#include <map>
#include <optional>
#include <vector>

#include "core/shell.h"

namespace zonvo {

class SeeThroughWindows {
  public:
    SeeThroughWindows();
    ~SeeThroughWindows();
    SeeThroughWindows(const SeeThroughWindows&) = delete;
    SeeThroughWindows& operator=(const SeeThroughWindows&) = delete;

    // Follows the window from now on; its shape is set again whenever it is mapped. Until its page
    // first reports its boxes a window that is cut shows nothing. `content` is the widget that shows
    // the page and takes the pointer.
    void track(GtkWindow* window, GtkWidget* content = nullptr);
    void forget(GtkWindow* window);
    void set_visible_boxes(GtkWindow* window, std::vector<VisibleBox> boxes);
    bool composited() const;

  private:
    struct Tracked {
        std::optional<std::vector<VisibleBox>> boxes;
        bool cut = false;
        GtkWidget* content = nullptr;
        gulong map_handler = 0;
        gulong scale_handler = 0;
        gulong leave_handler = 0;
    };
    void disconnect(GtkWindow* window, const Tracked& tracked);
    static void on_composited_changed(GdkScreen* screen, gpointer self);
    static void on_window_changed(GtkWidget* widget, gpointer self);
    static void on_scale_changed(GObject* widget, GParamSpec*, gpointer self);
    static gboolean on_pointer_left(GtkWidget* content, GdkEventCrossing* event, gpointer self);
    void apply(GtkWindow* window);
    void choose_painting(GtkWindow* window);

    GdkScreen* screen_ = nullptr;
    gulong composited_handler_ = 0;
    bool shape_extension_ = false;
    std::map<GtkWindow*, Tracked> windows_;
};

}  // namespace zonvo
