#include "shell/gtk/see_through_windows.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#undef Status

#include <algorithm>
#include <cmath>
#include <span>

#include "core/logging.h"
#include "shell/gtk/web_footprint.h"
#include "shell/window_shape.h"

namespace zonvo {

namespace {

constexpr const char* kTarget = "zonvo_lib::shell";

// Whether the box is shown already, or one within a pixel of it: the page measures an element
// a hair differently while it scales on a hover, and that is no box that comes.
bool contains(const std::vector<VisibleBox>& boxes, const VisibleBox& box) {
    return std::any_of(boxes.begin(), boxes.end(), [&](const VisibleBox& b) {
        return std::abs(b.x - box.x) <= 1 && std::abs(b.y - box.y) <= 1 &&
               std::abs(b.width - box.width) <= 1 && std::abs(b.height - box.height) <= 1;
    });
}

// Whether the frame being drawn paints the whole box (its corners and centre lie in the clip).
bool drawn_in(cairo_t* cr, const VisibleBox& b) {
    const double right = b.x + b.width - 0.5, bottom = b.y + b.height - 0.5;
    const double points[][2] = {{b.x + 0.5, b.y + 0.5},
                                {right, b.y + 0.5},
                                {b.x + 0.5, bottom},
                                {right, bottom},
                                {b.x + b.width / 2, b.y + b.height / 2}};
    return std::all_of(std::begin(points), std::end(points),
                       [&](const double* p) { return cairo_in_clip(cr, p[0], p[1]); });
}

// The window manager's windows around `xid` that are exactly its box (the frame of a window
// without decorations), innermost first; none without a window manager.
std::vector<::Window> plain_frames(GdkDisplay* gdk_display, ::Window xid) {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    std::vector<::Window> frames;
    gdk_x11_display_error_trap_push(gdk_display);
    ::Window current = xid;
    for (;;) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (!parent || parent == root) break;
        ::Window ignored = 0;
        int x = 0, y = 0, parent_x = 0, parent_y = 0;
        unsigned width = 0, height = 0, border = 0, parent_width = 0, parent_height = 0,
                 parent_border = 0, depth = 0;
        if (!XGetGeometry(display, current, &ignored, &x, &y, &width, &height, &border, &depth) ||
            !XGetGeometry(display, parent, &ignored, &parent_x, &parent_y, &parent_width,
                          &parent_height, &parent_border, &depth))
            break;
        if (x != 0 || y != 0 || border != 0 || width != parent_width || height != parent_height)
            break;
        frames.push_back(parent);
        current = parent;
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return frames;
}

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
    g_signal_handler_disconnect(window, tracked.draw_handler);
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
    // After the window's children have drawn, before the frame reaches the screen.
    t.draw_handler = g_signal_connect_after(window, "draw", G_CALLBACK(on_window_drawn), this);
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
    WebKitWebView* view = WEBKIT_WEB_VIEW(it->second.content);
    const bool layers = composited();
    if (use_compositing_layers(view, layers)) {
        log_info(kTarget, layers ? "See-through web view paints through compositing layers"
                                 : "See-through web view paints without compositing layers");
    }
    // Painted without layers, a view whose background is clear keeps what its page painted
    // before wherever the page later paints nothing or paints half-transparent (an earlier
    // message shows through a new one, a box that comes shows what was there before it). On an
    // opaque black ground every paint replaces what was there, and black is what the cut leaves
    // out anyway: the check of what is painted takes black for nothing.
    const GdkRGBA ground = layers ? GdkRGBA{0, 0, 0, 0} : GdkRGBA{0, 0, 0, 1};
    webkit_web_view_set_background_color(view, &ground);
}

void SeeThroughWindows::on_window_changed(GtkWidget* widget, gpointer self) {
    auto* s = static_cast<SeeThroughWindows*>(self);
    // Just mapped: nothing of it is on the screen yet, so every box comes with the first frame.
    if (auto it = s->windows_.find(GTK_WINDOW(widget));
        it != s->windows_.end() && it->second.content)
        it->second.shown.clear();
    s->apply(GTK_WINDOW(widget));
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

gboolean SeeThroughWindows::on_window_drawn(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* s = static_cast<SeeThroughWindows*>(self);
    GtkWindow* window = GTK_WINDOW(widget);
    auto it = s->windows_.find(window);
    if (it == s->windows_.end() || !it->second.cut || !it->second.content) return FALSE;
    Tracked& t = it->second;
    std::vector<VisibleBox> next;
    bool undrawn = false;
    for (const auto& box : s->painted(window, t)) {
        // A box already shown stays while it is painted; one that comes needs a frame that draws
        // it. One not painted yet waits for the page, whose paint brings a frame of its own.
        if (contains(t.shown, box) || drawn_in(cr, box))
            next.push_back(box);
        else
            undrawn = true;
    }
    if (undrawn) gtk_widget_queue_draw(widget);
    if (next != t.shown) s->cut_to(window, t, std::move(next));
    return FALSE;
}

std::vector<VisibleBox> SeeThroughWindows::painted(GtkWindow* window, const Tracked& t) const {
    if (!t.boxes || t.boxes->empty()) return {};
    if (!t.content) return *t.boxes;
    if (!gtk_widget_get_realized(t.content)) return {};
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    const int width = gtk_widget_get_allocated_width(t.content) * scale;
    const int height = gtk_widget_get_allocated_height(t.content) * scale;
    if (width <= 0 || height <= 0) return {};
    // What the content draws now, where the boxes are.
    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_set_device_scale(picture, scale, scale);
    cairo_t* cr = cairo_create(picture);
    for (const auto& b : *t.boxes) cairo_rectangle(cr, b.x, b.y, b.width, b.height);
    cairo_clip(cr);
    gtk_widget_draw(t.content, cr);
    cairo_destroy(cr);
    cairo_surface_flush(picture);
    std::vector<VisibleBox> out;
    if (cairo_surface_status(picture) == CAIRO_STATUS_SUCCESS) {
        const int stride = cairo_image_surface_get_stride(picture) / 4;
        const std::span<const std::uint32_t> pixels(
            reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(picture)),
            static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
        for (const auto& b : *t.boxes) {
            if (box_painted(pixels, stride, width, height, scale, b)) out.push_back(b);
        }
    }
    cairo_surface_destroy(picture);
    return out;
}

namespace {

// Gives the window, and a window manager's frame that is exactly its box, the shape of
// `rectangles`, or their whole box back when there are none (nullptr). A window manager gives its
// frame the window's shape only once it hears of the change: a box that comes would be cut out of
// the frame still, and the frame's picture of it lost, until the next frame repaints it (black
// meanwhile); one that goes would leave the frame's black ground in its place. The frame of a
// window without decorations is its box: it takes the same shape at once, and the window
// manager's own update changes nothing. The number of frames shaped.
std::size_t shape_window_and_frames(GdkWindow* g, const std::vector<XRectangle>* rectangles) {
    GdkDisplay* gdk_display = gdk_window_get_display(g);
    Display* display = GDK_WINDOW_XDISPLAY(g);
    const ::Window xid = GDK_WINDOW_XID(g);
    const std::vector<::Window> frames = plain_frames(gdk_display, xid);
    auto shape = [&](::Window w, int kind) {
        if (rectangles) {
            XShapeCombineRectangles(display, w, kind, 0, 0,
                                    const_cast<XRectangle*>(rectangles->data()),
                                    static_cast<int>(rectangles->size()), ShapeSet, Unsorted);
        } else {
            XShapeCombineMask(display, w, kind, 0, 0, None, ShapeSet);
        }
    };
    gdk_x11_display_error_trap_push(gdk_display);
    shape(xid, ShapeBounding);
    shape(xid, ShapeInput);
    for (::Window frame : frames) shape(frame, ShapeBounding);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    gdk_display_flush(gdk_display);
    return frames.size();
}

}  // namespace

void SeeThroughWindows::apply(GtkWindow* window) {
    auto it = windows_.find(window);
    if (it == windows_.end() || !shape_extension_) return;
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(window));
    if (!g || !GDK_IS_X11_WINDOW(g)) return;
    ::Window xid = GDK_WINDOW_XID(g);
    Tracked& t = it->second;

    t.cut = !composited();
    if (!t.cut) {
        t.shown.clear();
        // Whole again: the compositing manager blends the clear pixels, and they take the pointer
        // as the page's drag area.
        shape_window_and_frames(g, nullptr);
        log_debug(kTarget, "See-through window whole",
                  {log_display("xid", static_cast<long long>(xid))});
        return;
    }
    // Out of a frame a box may only go (it is no longer reported); whether the page paints it is
    // known in a frame, where one that comes joins and one no longer painted goes.
    static const std::vector<VisibleBox> kNothing;
    const auto& reported = t.boxes ? *t.boxes : kNothing;
    std::vector<VisibleBox> next;
    bool coming = false;
    for (const auto& box : reported) {
        if (!t.content || contains(t.shown, box))
            next.push_back(box);
        else
            coming = true;
    }
    if (coming) gtk_widget_queue_draw(GTK_WIDGET(window));
    cut_to(window, t, std::move(next));
}

void SeeThroughWindows::cut_to(GtkWindow* window, Tracked& t, std::vector<VisibleBox> boxes) {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(window));
    if (!g || !GDK_IS_X11_WINDOW(g)) return;
    ::Window xid = GDK_WINDOW_XID(g);
    t.shown = std::move(boxes);
    int scale = gdk_window_get_scale_factor(g);
    auto rects = shape_rectangles(t.shown, scale, gdk_window_get_width(g) * scale,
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
    const std::size_t frames = shape_window_and_frames(g, &x_rects);
    log_debug(kTarget, "See-through window cut to its page's painted boxes",
              {log_display("xid", static_cast<long long>(xid)),
               log_display("boxes", static_cast<long long>(t.shown.size())),
               log_display("rectangles", static_cast<long long>(x_rects.size())),
               log_display("frames", static_cast<long long>(frames))});
}

}  // namespace zonvo
