#include "shell/gtk/see_through_windows.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#undef Status

#include <algorithm>

#include "core/logging.h"
#include "shell/gtk/web_footprint.h"
#include "shell/window_shape.h"

namespace zonvo {

namespace {

constexpr const char* kTarget = "zonvo_lib::shell";

}  // namespace

SeeThroughWindows::SeeThroughWindows() {
    screen_ = gdk_screen_get_default();
    GdkDisplay* display = gdk_display_get_default();
    if (!screen_ || !display || !GDK_IS_X11_DISPLAY(display)) return;
    int event_base = 0, error_base = 0;
    shape_extension_ =
        XShapeQueryExtension(GDK_DISPLAY_XDISPLAY(display), &event_base, &error_base);
    if (!shape_extension_) {
        log_warn(kTarget,
                 "The X server has no Shape extension: without a compositing manager the minibar "
                 "shows as a box");
    }
    composited_handler_ =
        g_signal_connect(screen_, "composited-changed", G_CALLBACK(on_composited_changed), this);
    log_info(kTarget,
             composited()
                 ? "A compositing manager blends see-through windows with the desktop"
                 : "No compositing manager: see-through windows are cut to what their pages draw");
}

SeeThroughWindows::~SeeThroughWindows() {
    if (screen_ && composited_handler_) g_signal_handler_disconnect(screen_, composited_handler_);
    for (auto& [window, tracked] : windows_) disconnect(window, tracked);
}

void SeeThroughWindows::disconnect(GtkWindow* window, const Tracked& tracked) {
    g_signal_handler_disconnect(window, tracked.map_handler);
    g_signal_handler_disconnect(window, tracked.scale_handler);
    if (tracked.content) g_signal_handler_disconnect(tracked.content, tracked.leave_handler);
}

bool SeeThroughWindows::composited() const {
    return screen_ && gdk_screen_is_composited(screen_);
}

void SeeThroughWindows::track(GtkWindow* window, GtkWidget* content) {
    if (windows_.contains(window)) return;
    Tracked& t = windows_[window];
    // GTK resets the input shape once the realize handlers have run; mapping comes after that.
    t.map_handler = g_signal_connect_after(window, "map", G_CALLBACK(on_window_changed), this);
    t.scale_handler =
        g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale_changed), this);
    if (content) {
        t.content = content;
        // Before the web view's own handler, which passes the point on to the page as it is.
        t.leave_handler =
            g_signal_connect(content, "leave-notify-event", G_CALLBACK(on_pointer_left), this);
    }
    choose_painting(window);
}

void SeeThroughWindows::forget(GtkWindow* window) {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    disconnect(window, it->second);
    windows_.erase(it);
}

void SeeThroughWindows::set_visible_boxes(GtkWindow* window, std::vector<VisibleBox> boxes) {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    if (it->second.boxes == boxes) return;
    it->second.boxes = std::move(boxes);
    apply(window);
}

void SeeThroughWindows::on_composited_changed(GdkScreen*, gpointer self) {
    auto* s = static_cast<SeeThroughWindows*>(self);
    log_info(kTarget, s->composited()
                          ? "A compositing manager started: see-through windows are whole again"
                          : "The compositing manager stopped: see-through windows are cut to what "
                            "their pages draw");
    for (auto& [window, tracked] : s->windows_) {
        s->choose_painting(window);
        s->apply(window);
    }
}

void SeeThroughWindows::choose_painting(GtkWindow* window) {
    auto it = windows_.find(window);
    if (it == windows_.end() || !it->second.content || !WEBKIT_IS_WEB_VIEW(it->second.content))
        return;
    const bool layers = composited();
    if (use_compositing_layers(WEBKIT_WEB_VIEW(it->second.content), layers)) {
        log_info(kTarget, layers ? "See-through web view paints through compositing layers"
                                 : "See-through web view paints without compositing layers");
    }
}

void SeeThroughWindows::on_window_changed(GtkWidget* widget, gpointer self) {
    static_cast<SeeThroughWindows*>(self)->apply(GTK_WINDOW(widget));
}

void SeeThroughWindows::on_scale_changed(GObject* widget, GParamSpec*, gpointer self) {
    static_cast<SeeThroughWindows*>(self)->apply(GTK_WINDOW(widget));
}

gboolean SeeThroughWindows::on_pointer_left(GtkWidget* content, GdkEventCrossing* event,
                                            gpointer self) {
    auto* s = static_cast<SeeThroughWindows*>(self);
    GtkWidget* top = gtk_widget_get_toplevel(content);
    auto it = GTK_IS_WINDOW(top) ? s->windows_.find(GTK_WINDOW(top)) : s->windows_.end();
    if (it == s->windows_.end() || !it->second.cut || event->detail == GDK_NOTIFY_INFERIOR)
        return FALSE;
    // Off the cut window the pointer may still be inside its rectangle; the page, which knows
    // nothing of the cut, would take it as still there (a hover that never ends). It is told the
    // pointer went past the window's corner.
    event->x = -1;
    event->y = -1;
    return FALSE;
}

void SeeThroughWindows::apply(GtkWindow* window) {
    auto it = windows_.find(window);
    if (it == windows_.end() || !shape_extension_) return;
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(window));
    if (!g || !GDK_IS_X11_WINDOW(g)) return;
    Display* display = GDK_WINDOW_XDISPLAY(g);
    ::Window xid = GDK_WINDOW_XID(g);
    // Until its page tells what it paints, the page has painted nothing: the window shows nothing
    // rather than a black box while the page loads.
    static const std::vector<VisibleBox> kNothing;
    const auto& boxes = it->second.boxes ? *it->second.boxes : kNothing;

    it->second.cut = !composited();
    if (!it->second.cut) {
        // Whole again: the compositing manager blends the clear pixels, and they take the pointer
        // as the page's drag area.
        XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
        XShapeCombineMask(display, xid, ShapeInput, 0, 0, None, ShapeSet);
        gdk_display_flush(gdk_window_get_display(g));
        log_debug(kTarget, "See-through window whole",
                  {log_display("xid", static_cast<long long>(xid))});
        return;
    }
    int scale = gdk_window_get_scale_factor(g);
    auto rects = shape_rectangles(boxes, scale, gdk_window_get_width(g) * scale,
                                  gdk_window_get_height(g) * scale);
    std::vector<XRectangle> x_rects;
    x_rects.reserve(rects.size());
    for (const auto& r : rects) {
        // A window is far smaller than the protocol's 16-bit coordinates.
        x_rects.push_back(XRectangle{static_cast<short>(std::min(r.x, 32767)),
                                     static_cast<short>(std::min(r.y, 32767)),
                                     static_cast<unsigned short>(std::min(r.width, 65535)),
                                     static_cast<unsigned short>(std::min(r.height, 65535))});
    }
    // An empty list leaves nothing: a page that shows nothing has no window on the screen.
    XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, x_rects.data(),
                            static_cast<int>(x_rects.size()), ShapeSet, Unsorted);
    XShapeCombineRectangles(display, xid, ShapeInput, 0, 0, x_rects.data(),
                            static_cast<int>(x_rects.size()), ShapeSet, Unsorted);
    gdk_display_flush(gdk_window_get_display(g));
    log_debug(kTarget, "See-through window cut to its page's boxes",
              {log_display("xid", static_cast<long long>(xid)),
               log_display("boxes", static_cast<long long>(boxes.size())),
               log_display("rectangles", static_cast<long long>(x_rects.size()))});
}

}  // namespace zonvo
