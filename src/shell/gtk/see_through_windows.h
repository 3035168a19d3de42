#pragma once
// See-through windows on an X11 desktop. A compositing manager blends such a window with what lies
// below it; without one the X server paints its clear pixels black. There the window is cut (X
// Shape: both what is drawn and what takes the pointer) to the boxes its page reports, so the rest
// of it is truly absent; a window manager's frame that is exactly the window's box is cut with it.
// Whether a compositing manager runs is followed for as long as the program runs (GDK watches the
// owner of the screen's _NET_WM_CM_S<n> selection): one that starts gets the whole window back,
// one that stops leaves the cut window.
// A cut window shows a box only where its `content` has painted it (a box the page reports before
// its picture has come, or after the picture has gone, would show as black): it is checked on a
// picture of what the content draws now (clear or black counts as nothing), a box that goes leaves
// the shape in the very frame that no longer paints it, and a box that comes joins only in a
// frame that paints it.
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
    // first reports its boxes a window that is cut shows nothing. `content` is the widget that
    // shows the page and takes the pointer; without one, the reported boxes are taken as painted.
    void track(GtkWindow* window, GtkWidget* content = nullptr);
    void forget(GtkWindow* window);
    void set_visible_boxes(GtkWindow* window, std::vector<VisibleBox> boxes);
    bool composited() const;

  private:
    struct Tracked {
        std::optional<std::vector<VisibleBox>> boxes;
        std::vector<VisibleBox> shown;  // the boxes the cut window shows now
        bool cut = false;
        GtkWidget* content = nullptr;
        gulong map_handler = 0;
        gulong scale_handler = 0;
        gulong leave_handler = 0;
        gulong draw_handler = 0;
    };
    void disconnect(GtkWindow* window, const Tracked& tracked);
    static void on_composited_changed(GdkScreen* screen, gpointer self);
    static void on_window_changed(GtkWidget* widget, gpointer self);
    static void on_scale_changed(GObject* widget, GParamSpec*, gpointer self);
    static gboolean on_pointer_left(GtkWidget* content, GdkEventCrossing* event, gpointer self);
    static gboolean on_window_drawn(GtkWidget* window, cairo_t* cr, gpointer self);
    void apply(GtkWindow* window);
    // The reported boxes that the content paints now (all of them without a content widget); in a
    // frame, where the web view draws what it shows.
    std::vector<VisibleBox> painted(GtkWindow* window, const Tracked& tracked) const;
    void cut_to(GtkWindow* window, Tracked& tracked, std::vector<VisibleBox> boxes);
    void choose_painting(GtkWindow* window);

    GdkScreen* screen_ = nullptr;
    gulong composited_handler_ = 0;
    bool shape_extension_ = false;
    std::map<GtkWindow*, Tracked> windows_;
};

}  // namespace zonvo
