// A see-through GTK window under Xvfb, cut to its page's boxes while no compositing manager runs
// (here a stand-in takes the compositing manager's selection), and whole while one does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "shell/gtk/see_through_windows.h"
#include "shell/gtk/web_footprint.h"
#include "shell/window_shape.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status

namespace zonvo {
namespace {

using namespace std::chrono_literals;

bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        if (condition()) return true;
        g_usleep(10000);
    }
    return condition();
}

// The pixels of a 220 x 90 window that the rectangles cover, whatever their order and banding.
using Mask = std::vector<bool>;
Mask mask_of(const std::vector<ShapeRect>& rects) {
    Mask m(220 * 90, false);
    for (const auto& r : rects) {
        for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, 90); ++y) {
            for (int x = std::max(r.x, 0); x < std::min(r.x + r.width, 220); ++x)
                m[static_cast<std::size_t>(y * 220 + x)] = true;
        }
    }
    return m;
}
Mask mask_of(const std::vector<VisibleBox>& boxes) {
    return mask_of(shape_rectangles(boxes, 1, 220, 90));
}

// The window's shape of one kind, or nothing when the window is not shaped at all.
std::optional<Mask> shape_of(Display* d, ::Window w, int kind) {
    XSync(d, False);
    int bounding = 0, clip = 0, bx, by, cx, cy;
    unsigned bw, bh, cw, ch;
    XShapeQueryExtents(d, w, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch);
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(d, w, kind, &count, &ordering);
    std::vector<ShapeRect> out;
    for (int i = 0; i < count; ++i)
        out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    if (rects) XFree(rects);
    // An unshaped window reports one rectangle: the whole window.
    bool whole = count == 1 && out[0] == ShapeRect{0, 0, 220, 90};
    if (kind == ShapeBounding ? !bounding : whole) return std::nullopt;
    return mask_of(out);
}

// A stand-in for a compositing manager: what GDK watches is the owner of _NET_WM_CM_S<screen>.
class CompositorSelection {
  public:
    CompositorSelection() : d_(XOpenDisplay(nullptr)) {
        owner_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
        std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d_));
        XSetSelectionOwner(d_, XInternAtom(d_, name.c_str(), False), owner_, CurrentTime);
        XSync(d_, False);
    }
    ~CompositorSelection() { XCloseDisplay(d_); }

  private:
    Display* d_;
    ::Window owner_;
};

// A plain X window that counts the button presses it gets.
class WindowBelow {
  public:
    explicit WindowBelow(Display* d) : d_(d) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.event_mask = ButtonPressMask;
        a.background_pixel = 0x00c000;
        w_ = XCreateWindow(d_, DefaultRootWindow(d_), 50, 50, 400, 200, 0, CopyFromParent,
                           InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWEventMask | CWBackPixel, &a);
        XMapWindow(d_, w_);
        XSync(d_, False);
    }
    int presses() {
        XSync(d_, False);
        while (XPending(d_)) {
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type == ButtonPress) ++presses_;
        }
        return presses_;
    }

  private:
    Display* d_;
    ::Window w_;
    int presses_ = 0;
};

void click_at(Display* d, int x, int y) {
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
}

class SeeThroughTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

    // A 220 x 90 see-through window at (100, 100) whose presses are counted.
    GtkWindow* make_window() {
        GtkWidget* w = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_window_set_default_size(GTK_WINDOW(w), 220, 90);
        gtk_widget_set_app_paintable(w, TRUE);
        gtk_widget_set_visual(w, gdk_screen_get_rgba_visual(gdk_screen_get_default()));
        gtk_widget_add_events(w, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(w, "button-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer n) -> gboolean {
                             ++*static_cast<int*>(n);
                             return TRUE;
                         }),
                         &presses_);
        gtk_window_move(GTK_WINDOW(w), 100, 100);
        return GTK_WINDOW(w);
    }

    // A content widget that paints every pixel opaque.
    static GtkWidget* painting_everywhere() {
        GtkWidget* area = gtk_drawing_area_new();
        g_signal_connect(area, "draw",
                         G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                             cairo_set_source_rgb(cr, 0.1, 0.1, 0.4);
                             cairo_paint(cr);
                             return FALSE;
                         }),
                         nullptr);
        return area;
    }

    ::Window xid(GtkWindow* w) { return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(w))); }
    Display* display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

    int presses_ = 0;
};

TEST_F(SeeThroughTest, APointerThatLeavesTheCutIsToldItLeftTheWindow) {
    SeeThroughWindows see_through;
    GtkWindow* w = make_window();
    // The page's stand-in: a widget of its own that paints the whole window and notes where the
    // pointer left it.
    GtkWidget* content = painting_everywhere();
    gtk_widget_add_events(content, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    gtk_container_add(GTK_CONTAINER(w), content);
    see_through.track(w, content);
    using Points = std::vector<std::pair<double, double>>;
    Points leaves;
    auto note = +[](GtkWidget*, GdkEventCrossing* e, gpointer out) -> gboolean {
        static_cast<Points*>(out)->emplace_back(e->x, e->y);
        return FALSE;
    };
    g_signal_connect(content, "leave-notify-event", G_CALLBACK(note), &leaves);
    gtk_widget_show_all(GTK_WIDGET(w));
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); }));
    Display* x = XOpenDisplay(nullptr);
    auto move = [&](int px, int py) {
        XTestFakeMotionEvent(x, -1, 100 + px, 100 + py, CurrentTime);
        XSync(x, False);
        pump_until([] { return false; }, 100ms);
    };

    // Cut to the button: off the button is off the window, though still inside its rectangle.
    see_through.set_visible_boxes(w, {{92, 40, 36, 36, 18}});
    move(110, 58);
    move(110, 20);
    ASSERT_TRUE(pump_until([&] { return leaves.size() == 1; }));
    EXPECT_EQ(leaves[0], std::make_pair(-1.0, -1.0));

    {
        // Whole under a compositing manager: a pointer that leaves past an edge keeps its point.
        CompositorSelection compositor;
        ASSERT_TRUE(pump_until([&] { return see_through.composited(); }));
        move(110, 58);
        move(110, 120);
        ASSERT_TRUE(pump_until([&] { return leaves.size() == 2; }));
        EXPECT_EQ(leaves[1], std::make_pair(110.0, 120.0));
    }
    ASSERT_TRUE(pump_until([&] { return !see_through.composited(); }));

    see_through.forget(w);
    gtk_widget_destroy(GTK_WIDGET(w));
    XCloseDisplay(x);
}

TEST_F(SeeThroughTest,
       ItsWebViewUsesCompositingLayersOnlyWhileACompositorRunsAndPaintsOnBlackWithout) {
    SeeThroughWindows see_through;
    ASSERT_FALSE(see_through.composited());
    WebKitWebContext* context = new_app_web_context(webkit_website_data_manager_new_ephemeral());
    GtkWidget* view = new_app_web_view(context, nullptr, webkit_user_content_manager_new());
    GtkWindow* w = make_window();
    gtk_container_add(GTK_CONTAINER(w), view);
    auto policy = [&] {
        return webkit_settings_get_hardware_acceleration_policy(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));
    };
    // Without layers the page is painted on opaque black, which the cut leaves out: every paint
    // then replaces what was there before.
    auto ground_alpha = [&] {
        GdkRGBA ground{};
        webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(view), &ground);
        return ground.alpha;
    };
    see_through.track(w, view);
    EXPECT_EQ(policy(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    EXPECT_EQ(ground_alpha(), 1.0);
    {
        CompositorSelection compositor;
        ASSERT_TRUE(pump_until([&] { return see_through.composited(); }));
        EXPECT_EQ(policy(), WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
        EXPECT_EQ(ground_alpha(), 0.0);
    }
    ASSERT_TRUE(pump_until([&] { return !see_through.composited(); }));
    EXPECT_EQ(policy(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    EXPECT_EQ(ground_alpha(), 1.0);

    // One that runs already when the window comes gets its layers from the start.
    see_through.forget(w);
    {
        CompositorSelection compositor;
        ASSERT_TRUE(pump_until([&] { return see_through.composited(); }));
        see_through.track(w, view);
        EXPECT_EQ(policy(), WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    }
    ASSERT_TRUE(pump_until([&] { return !see_through.composited(); }));

    see_through.forget(w);
    gtk_widget_destroy(GTK_WIDGET(w));
    g_object_unref(context);
}

TEST_F(SeeThroughTest, CutToItsBoxesWithoutACompositorAndWholeWithOne) {
    SeeThroughWindows see_through;
    ASSERT_FALSE(see_through.composited());
    Display* x = XOpenDisplay(nullptr);
    WindowBelow below(x);
    GtkWindow* w = make_window();
    see_through.track(w);
    gtk_widget_show(GTK_WIDGET(w));
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); }));

    // Until the page tells its boxes the window shows nothing, not a black box.
    EXPECT_EQ(shape_of(display(), xid(w), ShapeBounding), Mask(220 * 90, false));
    EXPECT_EQ(shape_of(display(), xid(w), ShapeInput), Mask(220 * 90, false));

    const std::vector<VisibleBox> button{{92, 40, 36, 36, 18}};
    const Mask button_mask = mask_of(button);
    see_through.set_visible_boxes(w, button);
    EXPECT_EQ(shape_of(display(), xid(w), ShapeBounding), button_mask);
    EXPECT_EQ(shape_of(display(), xid(w), ShapeInput), button_mask);

    // A click beside the button reaches the window below; one on the button stays with ours.
    click_at(x, 100 + 20, 100 + 58);
    EXPECT_TRUE(pump_until([&] { return below.presses() == 1; }));
    click_at(x, 100 + 110, 100 + 58);
    EXPECT_TRUE(pump_until([&] { return presses_ == 1; }));
    EXPECT_EQ(below.presses(), 1);

    // A bubble shows above the button: the window grows by its box; it goes, and so does the box.
    std::vector<VisibleBox> with_bubble = button;
    with_bubble.push_back({20, 4, 180, 28, 8});
    see_through.set_visible_boxes(w, with_bubble);
    EXPECT_EQ(shape_of(display(), xid(w), ShapeInput), mask_of(with_bubble));
    see_through.set_visible_boxes(w, button);
    EXPECT_EQ(shape_of(display(), xid(w), ShapeInput), button_mask);

    {
        // A compositing manager starts: the window is whole again, whatever the page reports.
        CompositorSelection compositor;
        ASSERT_TRUE(pump_until([&] { return see_through.composited(); }));
        EXPECT_EQ(shape_of(display(), xid(w), ShapeBounding), std::nullopt);
        EXPECT_EQ(shape_of(display(), xid(w), ShapeInput), std::nullopt);
        see_through.set_visible_boxes(w, with_bubble);
        EXPECT_EQ(shape_of(display(), xid(w), ShapeBounding), std::nullopt);
        click_at(x, 100 + 20, 100 + 58);
        EXPECT_TRUE(pump_until([&] { return presses_ == 2; }));
        EXPECT_EQ(below.presses(), 1);
    }
    // It stops (its connection is gone): cut to the latest boxes.
    ASSERT_TRUE(pump_until([&] { return !see_through.composited(); }));
    EXPECT_EQ(shape_of(display(), xid(w), ShapeBounding), mask_of(with_bubble));
    EXPECT_EQ(shape_of(display(), xid(w), ShapeInput), mask_of(with_bubble));

    // A page that shows nothing leaves nothing of the window.
    see_through.set_visible_boxes(w, {});
    EXPECT_EQ(shape_of(display(), xid(w), ShapeBounding), Mask(220 * 90, false));

    see_through.forget(w);
    gtk_widget_destroy(GTK_WIDGET(w));
    XCloseDisplay(x);
}

// The colour of the screen at a point, read from the root window.
unsigned long screen_pixel(Display* d, int x, int y) {
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long p = image ? XGetPixel(image, 0, 0) & 0xffffff : 0;
    if (image) XDestroyImage(image);
    return p;
}

TEST_F(SeeThroughTest, ABoxShowsOnlyWhileItsContentPaintsIt) {
    SeeThroughWindows see_through;
    ASSERT_FALSE(see_through.composited());
    Display* x = XOpenDisplay(nullptr);
    WindowBelow below(x);
    GtkWindow* w = make_window();
    // The page's stand-in paints the boxes in `painting`, opaque blue, and nothing else.
    std::vector<VisibleBox> painting;
    GtkWidget* content = gtk_drawing_area_new();
    g_signal_connect(content, "draw",
                     G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer boxes) -> gboolean {
                         cairo_set_source_rgb(cr, 0, 0, 1);
                         for (const auto& b : *static_cast<std::vector<VisibleBox>*>(boxes))
                             cairo_rectangle(cr, b.x, b.y, b.width, b.height);
                         cairo_fill(cr);
                         return FALSE;
                     }),
                     &painting);
    gtk_container_add(GTK_CONTAINER(w), content);
    see_through.track(w, content);
    gtk_widget_show_all(GTK_WIDGET(w));
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); }));
    auto repaint = [&](std::vector<VisibleBox> boxes) {
        painting = std::move(boxes);
        gtk_widget_queue_draw(content);
    };
    auto shape = [&] { return shape_of(display(), xid(w), ShapeBounding); };

    const VisibleBox button{92, 40, 36, 36, 0}, bubble{20, 4, 180, 28, 8};
    // Reported before it is painted: nothing shows (it would be black), until it is painted.
    see_through.set_visible_boxes(w, {button, bubble});
    EXPECT_EQ(shape(), Mask(220 * 90, false));
    repaint({button});
    EXPECT_TRUE(pump_until([&] { return shape() == mask_of(std::vector<VisibleBox>{button}); }));
    repaint({button, bubble});
    EXPECT_TRUE(pump_until([&] {
        return shape() == mask_of(std::vector<VisibleBox>{button, bubble});
    }));
    EXPECT_TRUE(pump_until([&] { return screen_pixel(x, 100 + 110, 100 + 18) == 0x0000ff; }))
        << "the bubble is not drawn";

    // The page stops painting the bubble before it tells: the bubble leaves the shape with the
    // frame that no longer paints it, and the window below shows there.
    repaint({button});
    EXPECT_TRUE(pump_until([&] { return shape() == mask_of(std::vector<VisibleBox>{button}); }));
    EXPECT_EQ(screen_pixel(x, 100 + 110, 100 + 18), 0x00c000u);
    EXPECT_EQ(screen_pixel(x, 100 + 110, 100 + 58), 0x0000ffu);

    see_through.forget(w);
    gtk_widget_destroy(GTK_WIDGET(w));
    XCloseDisplay(x);
}

TEST_F(SeeThroughTest, TheCutHoldsFromTheFirstShowAndAfterEveryHide) {
    SeeThroughWindows see_through;
    GtkWindow* w = make_window();
    see_through.track(w);
    const std::vector<VisibleBox> button{{92, 40, 36, 36, 18}};
    // Told before the window exists: the boxes wait for it.
    see_through.set_visible_boxes(w, button);
    auto show = [&] {
        gtk_widget_show(GTK_WIDGET(w));
        return pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); });
    };
    ASSERT_TRUE(show());
    EXPECT_EQ(shape_of(display(), xid(w), ShapeBounding), mask_of(button));
    EXPECT_EQ(shape_of(display(), xid(w), ShapeInput), mask_of(button));

    // Hidden and shown again, once with a new X window.
    for (bool new_window : {false, true}) {
        gtk_widget_hide(GTK_WIDGET(w));
        if (new_window) gtk_widget_unrealize(GTK_WIDGET(w));
        ASSERT_TRUE(show());
        EXPECT_EQ(shape_of(display(), xid(w), ShapeBounding), mask_of(button)) << new_window;
        EXPECT_EQ(shape_of(display(), xid(w), ShapeInput), mask_of(button)) << new_window;
    }
    see_through.forget(w);
    gtk_widget_destroy(GTK_WIDGET(w));
}

TEST_F(SeeThroughTest, AWindowManagersFrameThatIsTheWindowsBoxIsCutWithIt) {
    SeeThroughWindows see_through;
    ASSERT_FALSE(see_through.composited());
    Display* x = XOpenDisplay(nullptr);
    GtkWindow* w = make_window();
    see_through.track(w);
    gtk_widget_show(GTK_WIDGET(w));
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); }));
    // Put in a frame as a window manager frames a window without decorations: exactly its box.
    auto frame_it = [&](int left, int top, int right, int bottom) {
        ::Window frame = XCreateSimpleWindow(x, DefaultRootWindow(x), 100 - left, 100 - top,
                                             static_cast<unsigned>(220 + left + right),
                                             static_cast<unsigned>(90 + top + bottom), 0, 0, 0);
        XMapWindow(x, frame);
        XReparentWindow(x, xid(w), frame, left, top);
        XSync(x, False);
        pump_until([] { return false; }, 100ms);
        return frame;
    };
    const ::Window frame = frame_it(0, 0, 0, 0);

    // Cut together, so that the frame never shows what the window no longer does, nor hides
    // what it now shows.
    const std::vector<VisibleBox> button{{92, 40, 36, 36, 18}};
    std::vector<VisibleBox> with_bubble = button;
    with_bubble.push_back({20, 4, 180, 28, 8});
    see_through.set_visible_boxes(w, button);
    EXPECT_EQ(shape_of(x, frame, ShapeBounding), mask_of(button));
    see_through.set_visible_boxes(w, with_bubble);
    EXPECT_EQ(shape_of(x, frame, ShapeBounding), mask_of(with_bubble));
    see_through.set_visible_boxes(w, button);
    EXPECT_EQ(shape_of(x, frame, ShapeBounding), mask_of(button));
    {
        // Whole again together under a compositing manager.
        CompositorSelection compositor;
        ASSERT_TRUE(pump_until([&] { return see_through.composited(); }));
        EXPECT_EQ(shape_of(x, frame, ShapeBounding), std::nullopt);
    }
    ASSERT_TRUE(pump_until([&] { return !see_through.composited(); }));
    EXPECT_EQ(shape_of(x, frame, ShapeBounding), mask_of(button));

    // A frame with a title bar and borders of its own is the window manager's to shape.
    const ::Window decorated = frame_it(2, 20, 2, 2);
    see_through.set_visible_boxes(w, with_bubble);
    EXPECT_EQ(shape_of(display(), xid(w), ShapeBounding), mask_of(with_bubble));
    int bounding = 0, clip = 0, bx, by, cx, cy;
    unsigned bw, bh, cw, ch;
    XShapeQueryExtents(x, decorated, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch);
    EXPECT_FALSE(bounding) << "the decorated frame was cut";

    see_through.forget(w);
    gtk_widget_destroy(GTK_WIDGET(w));
    XDestroyWindow(x, decorated);
    XDestroyWindow(x, frame);
    XCloseDisplay(x);
}

}  // namespace
}  // namespace zonvo
