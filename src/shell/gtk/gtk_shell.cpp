/*
 * Runs the desktop side of the program: GTK windows with WebKit views in them, the tray icon,
 * shortcuts and the hand-over from a second launch. build comes first and records the loop's
 * thread, starts GTK and makes the hub; run then creates the windows, does the set-up and enters
 * the loop. The window map belongs to the loop's thread, so work from elsewhere is carried there
 * by post_to_loop or, when an answer is needed, on_loop. A page's message goes from
 * on_script_message to the hub, and replies and events come back through deliver.
 */
#include "shell/gtk/gtk_shell.h"

#include <signal.h>
#include <unistd.h>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "core/folders.h"
#include "core/logging.h"
#include "core/stop_signals.h"
#include "shell/bridge_hub.h"
#include "shell/embedded_files.h"
#include "shell/gtk/context_menu.h"
#include "shell/gtk/downloads.h"
#include "shell/gtk/file_chooser.h"
#include "shell/gtk/see_through_windows.h"
#include "shell/gtk/text_hinting.h"
#include "shell/gtk/tray_presence.h"
#include "shell/gtk/web_footprint.h"
#include "shell/gtk/window_frame.h"
#include "shell/gtk/x11_shortcut_grabber.h"
#include "shell/loopback_door.h"
#include "shell/navigation_rule.h"
#include "shell/page_server.h"
#include "shell/single_instance.h"
#include "shell/window_address.h"

namespace zonvo {

namespace {

constexpr const char* kScheme = "zonvo";

std::string not_found(std::string_view label) { return "window not found: " + std::string(label); }

// Runs a task on the GTK loop's thread, after whatever was queued before it.
void post_to_loop(std::function<void()> task) {
    // The queued source owns the heap copy of the task: it is removed after one run, and its
    // destroy notifier then deletes the copy. Default priority puts tasks ahead of redraws and
    // ordinary idle work, and sources of equal priority run in the order they were added, which
    // keeps messages and key events in sequence.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The page's path (with query) of an address of our own scheme.
std::string request_target(std::string_view uri) {
    auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos) return "/";
    auto path = uri.find('/', scheme_end + 3);
    return path == std::string_view::npos ? "/" : std::string(uri.substr(path));
}

// JSON text as a script expression; the two line separators JSON allows raw are escaped too.
std::string receive_script(const std::string& message) {
    std::string escaped;
    escaped.reserve(message.size());
    for (std::size_t i = 0; i < message.size(); ++i) {
        // U+2028 and U+2029 are the UTF-8 bytes E2 80 A8 and E2 80 A9. In JSON they can stand only
        // inside strings, so the escape yields the same value. The casts are needed where char is
        // signed, as the comparison with 0xE2 would not hold there; the bound keeps the look-ahead
        // within the text.
        if (i + 2 < message.size() && static_cast<unsigned char>(message[i]) == 0xE2 &&
            static_cast<unsigned char>(message[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(message[i + 2]) == 0xA8 || static_cast<unsigned char>(message[i + 2]) == 0xA9)) {
            escaped += static_cast<unsigned char>(message[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // With the loop's own step this passes all three bytes.
            i += 2;
            continue;
        }
        escaped += message[i];
    }
    // The test in front makes the script do nothing on a page that has no bridge object.
    return "window.__ZONVO_BRIDGE__&&window.__ZONVO_BRIDGE__.receive(" + escaped + ")";
}

}  // namespace

bool x11_display_available() {
    // Tells only whether a display is named; whether it can be opened shows at gtk_init_check in
    // build.
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

// build gives the App this one object, by plain pointer, as its event sink, window host and tray
// host. Signal handlers and queued tasks keep its address too, so it has to stay where it is for
// as long as one of them can still run.
struct GtkShell::Impl : EventSink, WindowHost, TrayHost {
    struct Win {
        WindowConfig config;
        GtkWindow* window = nullptr;
        WebKitWebView* view = nullptr;
        WindowEventHandler on_event;
        // What the hub returned for this page's attachment; on_destroy hands it back to detach.
        std::uint64_t attachment = 0;
        bool framed = false;  // the window manager has declared the frame it put around it
    };
    // User data of a window's signal handlers. It holds the label and not a pointer to the Win, so
    // a handler that runs after the window's entry was erased looks the label up, finds nothing
    // and returns.
    struct ViewContext {
        Impl* impl;
        std::string label;
    };

    App* app = nullptr;
    AppConfig config;
    std::unique_ptr<BridgeHub> hub;
    std::unique_ptr<LoopbackDoor> door;
    std::unique_ptr<SingleInstance> instance;
    std::unique_ptr<X11ShortcutGrabber> grabber;
    std::unique_ptr<SeeThroughWindows> see_through;
    bool loopback_wanted = false;
    std::vector<std::string> args;
    SecondInstanceStep* second_instance = nullptr;
    WebKitWebContext* context = nullptr;
    std::map<std::string, Win, std::less<>> windows;  // loop thread only
    // Entries are added with each window and not removed when it closes, so the pointers held by
    // signal handlers outlive the window. Each context has its own allocation and does not move
    // when the vector grows.
    std::vector<std::unique_ptr<ViewContext>> view_contexts;
    // Set in build, and compared by on_loop to choose between a direct call and a queued one.
    std::thread::id loop_thread;
    int exit_code = 0;
    std::optional<TraySpec> tray;
    AppIndicator* indicator = nullptr;
    std::unique_ptr<TrayPresence> tray_presence;

    // Window operations may come from other threads (tasks of the runtime, the set-up's database
    // work): they run on the loop. Once the loop has ended nothing runs there any more, so a call
    // then, or one still waiting for its turn, fails at once instead of waiting for ever.
    std::mutex loop_calls_mutex;
    std::condition_variable loop_call_done;
    bool loop_ended = false;  // under loop_calls_mutex

    // The answer for a call that can no longer run, chosen by return type: false for a plain bool,
    // nothing for the tray question, and a failure for Status and Result.
    template <class R>
    static R windows_closed() {
        if constexpr (std::is_same_v<R, bool>)
            return false;
        else if constexpr (std::is_same_v<R, std::optional<bool>>)
            return std::nullopt;  // not known any more
        else
            return fail("the app is ending: its windows are closed");
    }

    // Runs work on the loop's thread and waits for its result. The task refers to the caller's own
    // `work` without copying it, which holds because the caller stays in the wait until the result
    // is there or the loop has ended.
    template <class F>
    auto on_loop(F work) -> decltype(work()) {
        using R = decltype(work());
        // A call from the loop's thread must not queue and wait: it would block the very loop that
        // has to run the task.
        if (std::this_thread::get_id() == loop_thread) return work();
        struct Call {
            std::optional<R> result;
        };
        // Shared by caller and task, since a caller released by the loop's end can return while
        // the task is still queued.
        auto call = std::make_shared<Call>();
        {
            std::lock_guard lock(loop_calls_mutex);
            // If the loop ends after this check, the wait below notices it, as it tests the same
            // flag.
            if (loop_ended) return windows_closed<R>();
        }
        post_to_loop([this, call, &work] {
            {
                // After the loop's end the caller has been let go, and `work` is gone with it.
                std::lock_guard lock(loop_calls_mutex);
                if (loop_ended) return;
            }
            // The lock is not held here, so work can be slow or call on_loop itself. The loop's
            // end cannot fall between the check and this call, because end_loop_calls runs on this
            // same thread.
            R result = work();
            {
                std::lock_guard lock(loop_calls_mutex);
                call->result.emplace(std::move(result));
            }
            loop_call_done.notify_all();
        });
        std::unique_lock lock(loop_calls_mutex);
        loop_call_done.wait(lock, [&] { return call->result.has_value() || loop_ended; });
        // A result that has arrived counts even if the loop has ended since, so work that was done
        // is not reported as failed.
        if (call->result) return std::move(*call->result);
        return windows_closed<R>();
    }

    // On the loop's thread, once the loop has returned.
    void end_loop_calls() {
        {
            // Setting the flag under the lock leaves no gap for a waiter: it either sees the flag
            // in its test or is already waiting and gets the notification.
            std::lock_guard lock(loop_calls_mutex);
            loop_ended = true;
        }
        loop_call_done.notify_all();
    }

    // Null for an unknown label. The pointer stays good while other windows are added, because map
    // entries do not move, and ends with the entry's removal in on_destroy.
    Win* find(std::string_view label) {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : &it->second;
    }

    double scale_of(GtkWindow* w) { return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w))); }

    // GDK reports monitors in logical pixels and the result is in physical ones. At scale 2, a
    // monitor at x 1920 with 1280 x 720 becomes x 3840 with 2560 x 1440.
    MonitorGeometry geometry_of(GdkMonitor* monitor) {
        GdkRectangle r;
        gdk_monitor_get_geometry(monitor, &r);
        double s = gdk_monitor_get_scale_factor(monitor);
        return MonitorGeometry{static_cast<std::int32_t>(std::lround(r.x * s)), static_cast<std::int32_t>(std::lround(r.y * s)),
                               static_cast<std::uint32_t>(std::lround(r.width * s)),
                               static_cast<std::uint32_t>(std::lround(r.height * s)), s};
    }

    // ---- EventSink ----
    Status emit(std::string_view event, const Json& payload) override { return hub->emit(event, payload); }

    // ---- WindowHost ----
    bool exists(std::string_view label) override {
        return on_loop([&] { return find(label) != nullptr; });
    }

    Status show(std::string_view label) override {
        return on_loop([&]() -> Status {
            Win* w = find(label);
            if (!w) return fail(not_found(label));
            gtk_widget_show(GTK_WIDGET(w->window));
            // On the screen now, even when the caller goes on to slow work before the loop runs.
            gdk_display_flush(gdk_display_get_default());
            return ok();
        });
    }

    Status hide(std::string_view label) override {
        return on_loop([&]() -> Status {
            Win* w = find(label);
            if (!w) return fail(not_found(label));
            gtk_widget_hide(GTK_WIDGET(w->window));
            return ok();
        });
    }

    Status set_focus(std::string_view label) override {
        return on_loop([&]() -> Status {
            Win* w = find(label);
            if (!w) return fail(not_found(label));
            // A window that must never take the keyboard (the minibar) leaves it where it is: a
            // dictation pasted into it would be lost.
            if (!w->config.focus) return ok();
            gtk_window_present_with_time(w->window, GDK_CURRENT_TIME);
            // Asks for the keyboard directly as well; this needs the GDK window, which exists only
            // once the GTK window is realized.
            if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w->window))) gdk_window_focus(g, GDK_CURRENT_TIME);
            return ok();
        });
    }

    Result<bool> is_visible(std::string_view label) override {
        return on_loop([&]() -> Result<bool> {
            Win* w = find(label);
            if (!w) return fail(not_found(label));
            return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w->window)));
        });
    }

    Status set_position(std::string_view label, std::int32_t x, std::int32_t y) override {
        return on_loop([&]() -> Status {
            Win* w = find(label);
            if (!w) return fail(not_found(label));
            // The position comes in physical pixels and GTK moves in logical ones. Rounding down
            // also holds left of and above the origin: at scale 2, 101 becomes 50 and -101 becomes
            // -51, where a plain cast would give -50.
            double s = scale_of(w->window);
            gtk_window_move(w->window, static_cast<int>(std::floor(x / s)), static_cast<int>(std::floor(y / s)));
            return ok();
        });
    }

    Result<std::optional<MonitorGeometry>> primary_monitor(std::string_view) override {
        return on_loop([&]() -> Result<std::optional<MonitorGeometry>> {
            GdkDisplay* display = gdk_display_get_default();
            if (!display) return fail("no display");
            GdkMonitor* m = gdk_display_get_primary_monitor(display);
            // A desktop with no primary monitor is a valid answer, given as an empty value; only a
            // missing display is a failure.
            if (!m) return std::optional<MonitorGeometry>();
            return std::optional<MonitorGeometry>(geometry_of(m));
        });
    }

    Result<std::optional<MonitorGeometry>> current_monitor(std::string_view label) override {
        return on_loop([&]() -> Result<std::optional<MonitorGeometry>> {
            Win* w = find(label);
            if (!w) return fail(not_found(label));
            GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w->window));
            // A window that is not realized is on no monitor yet. That gives an empty value, while
            // an unknown label fails.
            if (!g) return std::optional<MonitorGeometry>();
            GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_display_get_default(), g);
            if (!m) return std::optional<MonitorGeometry>();
            return std::optional<MonitorGeometry>(geometry_of(m));
        });
    }

    Result<std::vector<MonitorGeometry>> available_monitors(std::string_view) override {
        return on_loop([&]() -> Result<std::vector<MonitorGeometry>> {
            std::vector<MonitorGeometry> out;
            GdkDisplay* display = gdk_display_get_default();
            if (!display) return out;
            for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
                out.push_back(geometry_of(gdk_display_get_monitor(display, i)));
            }
            return out;
        });
    }

    Result<PhysicalSize> outer_size(std::string_view label) override {
        return on_loop([&]() -> Result<PhysicalSize> {
            Win* w = find(label);
            if (!w) return fail(not_found(label));
            // The window's own size, known whatever the window manager has done with it so far,
            // and the frame's borders once the window manager has declared them.
            double s = scale_of(w->window);
            int width = 0, height = 0;
            gtk_window_get_size(w->window, &width, &height);
            FrameBorders frame;
            if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w->window))) {
                frame = declared_frame_borders(g).value_or(FrameBorders{});
            }
            // The window's size is scaled to physical pixels and the borders are added unscaled.
            // At scale 2, a 400 x 300 window with borders of 2 left, 2 right, 40 top and 0 bottom
            // gives 804 x 640.
            return PhysicalSize{
                static_cast<std::uint32_t>(std::lround(width * s) + frame.left + frame.right),
                static_cast<std::uint32_t>(std::lround(height * s) + frame.top + frame.bottom)};
        });
    }

    Status set_event_handler(std::string_view label, WindowEventHandler handler) override {
        return on_loop([&]() -> Status {
            Win* w = find(label);
            if (!w) return fail(not_found(label));
            // A window has one handler; setting another replaces it.
            w->on_event = std::move(handler);
            return ok();
        });
    }

    Status start_dragging(std::string_view label) override {
        return on_loop([&]() -> Status {
            Win* w = find(label);
            if (!w) return fail(not_found(label));
            GdkDisplay* display = gdk_display_get_default();
            GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (!pointer) return fail("Failed to start dragging: no pointer");
            int x = 0, y = 0;
            GdkModifierType mask{};
            // The position is read in root coordinates, as the move below expects them. This call
            // does not report the buttons, so a second query fetches their state.
            gdk_device_get_position(pointer, nullptr, &x, &y);
            gdk_window_get_device_position(gdk_get_default_root_window(), pointer, nullptr, nullptr, &mask);
            if (!(mask & GDK_BUTTON1_MASK)) return ok();  // the button is already up: nothing to drag
            // The window manager carries out the move from here on; the call returns without
            // waiting for the drag to end.
            gtk_window_begin_move_drag(w->window, 1, x, y, GDK_CURRENT_TIME);
            log_debug("zonvo_lib::shell", "Window drag started", {log_text("window", label)});
            return ok();
        });
    }

    Status toggle_maximize(std::string_view label) override {
        return on_loop([&]() -> Status {
            Win* w = find(label);
            if (!w) return fail(not_found(label));
            if (!w->config.maximizable) return ok();
            if (gtk_window_is_maximized(w->window)) gtk_window_unmaximize(w->window);
            else gtk_window_maximize(w->window);
            return ok();
        });
    }

    Status set_visible_boxes(std::string_view label, std::vector<VisibleBox> boxes) override {
        return on_loop([&]() -> Status {
            Win* w = find(label);
            if (!w) return fail(not_found(label));
            see_through->set_visible_boxes(w->window, std::move(boxes));  // only see-through windows are followed
            return ok();
        });
    }

    // ---- TrayHost ----
    Status create_tray(TraySpec spec) override {
        return on_loop([&]() -> Status { return make_indicator(std::move(spec)); });
    }

    std::optional<bool> tray_available() override {
        return on_loop([&]() -> std::optional<bool> {
            // Nothing is known before the tray has been created, or when its watcher could not be
            // started.
            return tray_presence ? tray_presence->available() : std::nullopt;
        });
    }

    // Whether the icon is shown anywhere: a desktop without a tray leaves its menu out of reach.
    void follow_tray_presence() {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            log_info("zonvo_lib::shell", "No session bus: a tray can only be an XEmbed one",
                     {log_text("error", error ? error->message : "")});
            g_clear_error(&error);
        }
        const char* display = gdk_display_get_name(gdk_display_get_default());
        // A null bus is passed on as it is: the watcher is then left with the display's name. The
        // callback reads the tray when it is called, so it reaches the spec that make_indicator
        // stored.
        auto presence = TrayPresence::start(bus, display ? display : "", [this](bool available) {
            if (tray && tray->on_available) tray->on_available(available);
        });
        if (bus) g_object_unref(bus);
        if (presence) {
            tray_presence = std::move(*presence);
        } else {
            log_warn("zonvo_lib::shell", "Cannot tell whether a tray shows the icon",
                     {log_display("error", presence.error())});
        }
    }

    Status make_indicator(TraySpec spec) {
        // Stored first, because the menu below, its click handler and the presence callback all
        // read the spec from here.
        tray = std::move(spec);
        std::string icon_dir, icon_name = "application-x-executable";
        // The indicator takes an icon by name and folder, not as pixels, so the icon is written as
        // a PNG into the runtime folder. If there is no such folder or the file cannot be saved,
        // the stock icon name set above stays in use and no theme path is set.
        if (config.default_icon) {
            if (auto dir = runtime_dir(); dir) {
                GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
                    config.default_icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                    static_cast<int>(config.default_icon->width), static_cast<int>(config.default_icon->height),
                    static_cast<int>(config.default_icon->width * 4), nullptr, nullptr);
                std::string name = config.identifier + "-tray";
                std::string file = (*dir / (name + ".png")).string();
                if (pixbuf && gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr)) {
                    icon_dir = dir->string();
                    icon_name = name;
                }
                if (pixbuf) g_object_unref(pixbuf);
            }
        }
        indicator = app_indicator_new(config.identifier.c_str(), icon_name.c_str(),
                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!indicator) return fail("Failed to create tray icon");
        if (!icon_dir.empty()) app_indicator_set_icon_theme_path(indicator, icon_dir.c_str());
        app_indicator_set_icon_full(indicator, icon_name.c_str(), "");

        GtkWidget* menu = gtk_menu_new();
        GtkWidget* first = nullptr;
        for (const auto& item : tray->items) {
            GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
            // Each entry owns its context; the closure's notifier deletes it when the handler is
            // disconnected, at the latest with the entry itself.
            g_signal_connect_data(entry, "activate", G_CALLBACK(on_menu_item), new MenuItemContext{this, item.id},
                                  +[](gpointer data, GClosure*) { delete static_cast<MenuItemContext*>(data); },
                                  GConnectFlags(0));
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
            if (!first) first = entry;
        }
        gtk_widget_show_all(menu);
        app_indicator_set_menu(indicator, GTK_MENU(menu));
        // Indicator hosts open the menu on a left click and report no clicks of their own; a
        // middle click, which they do pass on, shows the main window as the left click would.
        if (first) app_indicator_set_secondary_activate_target(indicator, first);
        // An indicator starts out passive, which hides it, so the icon appears only after this.
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
        follow_tray_presence();
        return ok();
    }

    struct MenuItemContext {
        Impl* impl;
        std::string id;
    };
    static void on_menu_item(GtkMenuItem*, gpointer data) {
        auto* ctx = static_cast<MenuItemContext*>(data);
        if (ctx->impl->tray && ctx->impl->tray->on_menu) ctx->impl->tray->on_menu(ctx->id);
    }

    // ---- pages ----
    void deliver(const std::string& label, const std::string& message) {
        Win* w = find(label);
        // Delivery is queued, so the window may have closed in the meantime; its message is then
        // dropped.
        if (!w || !w->view) return;
        std::string script = receive_script(message);
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }

    // Answers one request for a page address. With no page files configured, each request gets a
    // 404.
    static void serve(WebKitURISchemeRequest* request, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        std::string target = request_target(webkit_uri_scheme_request_get_uri(request));
        PageResponse r = impl->config.frontend_files
                             ? serve_page(*impl->config.frontend_files, impl->config.csp, target)
                             : PageResponse{404, "text/plain; charset=utf-8", "Not Found", std::nullopt, {}};
        // The bytes are copied, so WebKit can go on reading the stream after the page response has
        // gone out of scope.
        GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
        webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        if (r.policy) soup_message_headers_append(headers, "Content-Security-Policy", r.policy->c_str());
        // The response takes over the headers, which is why they are not released below like the
        // other three objects.
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* ctx = static_cast<ViewContext*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        // A page value that is not a string is dropped without a reply.
        if (!jsc_value_is_string(value)) return;
        // A message can carry a whole backup document. WebKit holds its own copies of it (the
        // message that brought it and the page's value) until this handler returns, so it is read
        // on the loop's next turn, in the order the messages came, from the one copy taken here.
        std::shared_ptr<char> text(jsc_value_to_string(value), &g_free);
        // The task takes the shell and a copy of the label, not the window, which can close while
        // the message waits.
        Impl* impl = ctx->impl;
        std::string label = ctx->label;
        post_to_loop([impl, label, text] {
            // The label comes from the context made with the window and not from the message, so a
            // page cannot pass for another window's. The reply is queued again: deliver then runs
            // on the loop's thread whichever thread answers, and not from within invoke.
            impl->hub->invoke(
                PageRef{label, Door::Webkit}, text.get(), [impl, label](std::string reply) {
                    post_to_loop(
                        [impl, label, reply = std::move(reply)] { impl->deliver(label, reply); });
                });
        });
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        // The windows show our own pages only; a link elsewhere or a new window goes nowhere, and a
        // page's own data is only ever saved as a file.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            std::string origin = pages_origin(static_cast<ViewContext*>(data)->impl->config);
            // A request without an address is refused without being judged.
            switch (uri ? judge_navigation(uri, origin) : NavigationVerdict::Refuse) {
                case NavigationVerdict::Load:
                    break;
                case NavigationVerdict::Download:
                    webkit_policy_decision_download(decision);
                    return TRUE;
                case NavigationVerdict::Refuse:
                    webkit_policy_decision_ignore(decision);
                    return TRUE;
            }
        }
        // FALSE leaves the decision to WebKit. Addresses judged as Load end here, and so do
        // decisions about responses, which are not examined above.
        return FALSE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* ctx = static_cast<ViewContext*>(data);
        // Committed is the point where the new document takes the old one's place, on a reload
        // too, so the hub hears of it before loading has finished.
        if (event == WEBKIT_LOAD_COMMITTED) ctx->impl->hub->page_loaded(PageRef{ctx->label, Door::Webkit});
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* ctx = static_cast<ViewContext*>(data);
        Win* w = ctx->impl->find(ctx->label);
        // TRUE keeps the window open. With no handler, or one that returns false, GTK destroys the
        // window and on_destroy clears up after it.
        if (w && w->on_event && w->on_event(WindowEvent::CloseRequested)) return TRUE;
        return FALSE;
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* ctx = static_cast<ViewContext*>(data);
        Impl* impl = ctx->impl;
        if (Win* w = impl->find(ctx->label)) {
            impl->see_through->forget(w->window);
            impl->hub->detach(w->attachment);
            // Erasing comes last because `w` points into this entry. The context stays in
            // view_contexts, so handlers still running can read it.
            impl->windows.erase(ctx->label);
        }
    }

    static gboolean on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
        auto* ctx = static_cast<ViewContext*>(data);
        Win* w = ctx->impl->find(ctx->label);
        // A window manager that maximizes on its own (a double click on a title it draws) is undone.
        if (w && !w->config.maximizable && (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED)) {
            gtk_window_unmaximize(GTK_WINDOW(widget));
        }
        return FALSE;
    }

    static gboolean on_property(GtkWidget*, GdkEventProperty* event, gpointer data) {
        auto* ctx = static_cast<ViewContext*>(data);
        Win* w = ctx->impl->find(ctx->label);
        // Told once: from then on the outer size is known, borders included.
        if (w && !w->framed && declares_frame(event)) {
            w->framed = true;
            if (w->on_event) w->on_event(WindowEvent::Framed);
        }
        return FALSE;
    }

    static void on_realize(GtkWidget* widget, gpointer data) {
        auto* ctx = static_cast<ViewContext*>(data);
        Win* w = ctx->impl->find(ctx->label);
        if (!w) return;
        GdkWindow* g = gtk_widget_get_window(widget);
        // The hint lists what the window may do, and maximizing is left out of the list. It is set
        // on the GDK window, hence at realize. A window manager is free to ignore it, and on_state
        // then undoes the maximizing.
        if (!w->config.maximizable && g) {
            unsigned functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
            if (w->config.resizable) functions |= GDK_FUNC_RESIZE;
            functions |= GDK_FUNC_MINIMIZE;
            gdk_window_set_functions(g, static_cast<GdkWMFunction>(functions));
        }
    }

    // The steps depend on each other: the context exists before a signal is connected with it, and
    // the window is complete and entered in the map before its page loads or it is shown.
    void create_window(const WindowConfig& wc) {
        auto ctx = std::make_unique<ViewContext>(ViewContext{this, wc.label});
        ViewContext* c = ctx.get();
        view_contexts.push_back(std::move(ctx));

        Win win;
        win.config = wc;
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        win.window = GTK_WINDOW(window);
        gtk_window_set_title(win.window, wc.title.c_str());
        gtk_window_set_role(win.window, wc.label.c_str());
        gtk_window_set_default_size(win.window, static_cast<int>(wc.width), static_cast<int>(wc.height));
        gtk_window_set_resizable(win.window, wc.resizable);
        gtk_window_set_decorated(win.window, wc.decorations);
        gtk_window_set_keep_above(win.window, wc.always_on_top);
        gtk_window_set_skip_taskbar_hint(win.window, wc.skip_taskbar);
        gtk_window_set_skip_pager_hint(win.window, wc.skip_taskbar);
        gtk_window_set_accept_focus(win.window, wc.focus);
        gtk_window_set_focus_on_map(win.window, wc.focus);
        if (wc.center) gtk_window_set_position(win.window, GTK_WIN_POS_CENTER);
        GdkGeometry hints{};
        int hint_mask = 0;
        // A minimum counts only when both its width and its height are given.
        if (wc.min_width && wc.min_height) {
            hints.min_width = static_cast<int>(*wc.min_width);
            hints.min_height = static_cast<int>(*wc.min_height);
            hint_mask |= GDK_HINT_MIN_SIZE;
        }
        // A fixed size replaces a configured minimum: with 400 x 300, minimum and maximum both
        // become 400 x 300.
        if (!wc.resizable) {
            hints.min_width = hints.max_width = static_cast<int>(wc.width);
            hints.min_height = hints.max_height = static_cast<int>(wc.height);
            hint_mask |= GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
        }
        if (hint_mask) gtk_window_set_geometry_hints(win.window, nullptr, &hints, static_cast<GdkWindowHints>(hint_mask));
        if (wc.transparent) {
            // This stops GTK from painting the theme's background, and the visual below gives the
            // window an alpha channel. The visual has to be set before the window is realized;
            // where the screen offers none with alpha, the window keeps its ordinary one.
            gtk_widget_set_app_paintable(window, TRUE);
            if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
                gtk_widget_set_visual(window, visual);
            }
        }
        if (config.default_icon) {
            // The pixbuf refers to the pixels in config without copying them, and the window keeps
            // the pixbuf, so the icon's data must stay in place while windows exist. Rows are
            // packed at four bytes a pixel: 32 pixels make 128 bytes.
            GdkPixbuf* icon = gdk_pixbuf_new_from_data(
                config.default_icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                static_cast<int>(config.default_icon->width), static_cast<int>(config.default_icon->height),
                static_cast<int>(config.default_icon->width * 4), nullptr, nullptr);
            gtk_window_set_icon(win.window, icon);
            g_object_unref(icon);
        }

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // The part after "::" has to match the name registered on the next line. Connecting first
        // means that no message can arrive before its handler is there.
        g_signal_connect(content, "script-message-received::zonvo", G_CALLBACK(on_script_message), c);
        webkit_user_content_manager_register_script_message_handler(content, "zonvo");
        // Both windows share one web process: a second one would cost tens of megabytes all day.
        WebKitWebView* sibling = nullptr;
        // The view of the last matching window in label order is taken. The first window finds
        // none and passes null.
        for (auto& [_, other] : windows) {
            if (other.view) sibling = other.view;
        }
        GtkWidget* view = new_app_web_view(context, sibling, content);
        win.view = WEBKIT_WEB_VIEW(view);
        // Every web view starts with a see-through background: where the minibar's page paints
        // nothing, the desktop shows through.
        GdkRGBA clear{0, 0, 0, 0};
        if (wc.background_color) {
            const auto& b = *wc.background_color;
            // Bytes become the 0 to 1 range of GdkRGBA, alpha last: 255 gives 1.0 and 51 gives
            // 0.2.
            clear = GdkRGBA{b[0] / 255.0, b[1] / 255.0, b[2] / 255.0, b[3] / 255.0};
        }
        webkit_web_view_set_background_color(win.view, &clear);
        WebKitSettings* settings = webkit_web_view_get_settings(win.view);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        if (std::getenv("ZONVO_DEBUG_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_zoom_text_only(settings, FALSE);
        // GTK sizes a window that cannot be resized by what its content asks for, so the view has
        // to ask for the configured size.
        if (!wc.resizable) gtk_widget_set_size_request(view, static_cast<int>(wc.width), static_cast<int>(wc.height));

        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), c);
        choose_files_in_a_dialog(win.view);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), c);
        limit_context_menu(win.view);
        g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), c);
        g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), c);
        g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), c);
        g_signal_connect(window, "realize", G_CALLBACK(on_realize), c);
        // Without this mask GDK does not deliver property changes, and on_property would miss the
        // frame being declared.
        gtk_widget_add_events(window, GDK_PROPERTY_CHANGE_MASK);
        g_signal_connect(window, "property-notify-event", G_CALLBACK(on_property), c);
        gtk_container_add(GTK_CONTAINER(window), view);
        gtk_widget_show(view);
        if (wc.transparent) see_through->track(win.window, view);

        std::string label = wc.label;
        // Queued so that deliver runs on the loop's thread. The task holds a copy of the message,
        // as the reference need not outlast the call.
        win.attachment = hub->attach(PageRef{label, Door::Webkit}, [this, label](const std::string& message) {
            post_to_loop([this, label, message] { deliver(label, message); });
        });
        // Has to come before the load and the show: on_realize, on_state, on_property and deliver
        // look the window up by label and do nothing when it is missing. `win` is emptied by the
        // move, so the lines below go through the map.
        windows[label] = std::move(win);

        std::string uri = window_start_address(wc, config);
        webkit_web_view_load_uri(windows[label].view, uri.c_str());
        // A window that starts hidden is realized all the same. It then has a GDK window, so
        // on_realize has run and its monitor can be asked for before it is first shown.
        if (wc.visible) gtk_widget_show(window);
        else gtk_widget_realize(window);
        g_object_unref(content);
    }

    Status init_webkit() {
        auto data = app_data_dir();
        // An unknown data folder leaves this empty, which selects the ephemeral manager below: the
        // pages work, but WebKit keeps nothing of theirs on disk.
        std::string data_dir = data ? (*data / "webview").string() : std::string();
        auto cache = user_cache_dir();
        std::string cache_dir = cache ? (*cache / config.identifier).string() : std::string();
        // WebKit makes its folders with the umask's modes; ours are the user's alone.
        for (const auto& dir : {data_dir, cache_dir}) {
            if (!dir.empty()) (void)ensure_private_dir(dir);
        }
        WebKitWebsiteDataManager* manager =
            data_dir.empty() ? webkit_website_data_manager_new_ephemeral()
                             : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                               "base-cache-directory", cache_dir.c_str(), nullptr);
        context = new_app_web_context(manager);
        g_object_unref(manager);
        // Page addresses reach serve through this registration, with the shell itself as user
        // data; there is nothing to free, so no notifier is given.
        webkit_web_context_register_uri_scheme(context, kScheme, serve, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        // The scheme counts as secure, as https does, so features reserved for secure contexts
        // work in the pages. The next line lets requests to it follow the CORS rules.
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
        save_downloads_where_the_user_chooses(context);
        return ok();
    }

    static gboolean on_stop_signal(gint, GIOCondition, gpointer data) {
        // A wake-up with no signal left to take gives zero and is ignored; the watch stays in
        // place either way.
        if (int sig = take_stop_signal()) {
            log_info("zonvo_lib", "Stop signal received, shutting down",
                     {log_display("signal", sig)});
            // A stop signal is an ordinary end: run returns 0, even if another code was set
            // before.
            static_cast<Impl*>(data)->exit_code = 0;
            gtk_main_quit();
        }
        return G_SOURCE_CONTINUE;
    }

    void watch_stop_signals() {
        // The signals stay blocked in this thread and every thread it started; start-up's handler
        // catches them in threads that libraries started earlier. Either way a descriptor wakes
        // the loop, also for a signal that came before the loop ran.
        for (int fd : stop_signal_fds()) {
            if (fd >= 0) g_unix_fd_add(fd, G_IO_IN, on_stop_signal, this);
        }
    }
};

GtkShell::GtkShell() : impl_(std::make_unique<Impl>()) {}

GtkShell::~GtkShell() {
    // The door was given a reference to the hub, so it is stopped while the hub still exists.
    // Either object may be missing, when no door was wanted or build ended early.
    if (impl_->door) impl_->door->stop();
    if (impl_->instance) impl_->instance->stop();
}

// This and the launch arguments are read once, in build, so both have to be set before it.
void GtkShell::enable_loopback_door(bool on) { impl_->loopback_wanted = on; }
void GtkShell::set_launch_arguments(std::vector<std::string> args) { impl_->args = std::move(args); }

Status GtkShell::build(App& app, const AppConfig& config, InvokeHandler invoke) {
    Impl& s = *impl_;
    s.config = config;
    // Filled in before its first use: the instance check, the tray's icon file, the cache folder
    // and the door all go by this name.
    if (s.config.identifier.empty()) s.config.identifier = kAppIdentifier;
    // Whichever thread calls build is taken for the loop's thread, so run has to be called on the
    // same one.
    s.loop_thread = std::this_thread::get_id();

    // A second launch hands its arguments to the running one and ends before any window exists.
    s.instance = std::make_unique<SingleInstance>();
    // The hand-over is queued, so the step runs on the loop's thread. It is looked up only then,
    // which means it can also be set after build; without one the launch is ignored.
    auto role = s.instance->acquire(s.config.identifier, s.args, [this, &app](std::vector<std::string> a, std::string cwd) {
        post_to_loop([this, &app, a = std::move(a), cwd = std::move(cwd)]() mutable {
            if (second_instance_) second_instance_(app, std::move(a), std::move(cwd));
        });
    });
    if (!role) return fail(role.error());
    if (*role == InstanceRole::Secondary) {
        log_info("zonvo_lib", "Zonvo is already running; it was asked to show its window");
        flush_logging();
        // Ends the process without destructors or exit handlers, which is why the log is flushed
        // by hand first.
        std::_Exit(0);
    }

    paint_web_layers_on_processor();
    // Has to precede gtk_init_check, which opens the display. In a Wayland session the windows
    // then go through the X server that DISPLAY names.
    gdk_set_allowed_backends("x11");
    // The windows' class ("zonvo", "Zonvo") is what the desktop entry's StartupWMClass names, so
    // the desktop matches them to it however the program was started.
    g_set_prgname("zonvo");
    gdk_set_program_class(kProductName);
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return fail(std::string("cannot open X display ") + (display ? display : "(DISPLAY is not set)"));
    }
    choose_text_hinting();

    s.app = &app;
    app.events = &s;
    app.windows = &s;
    app.tray = &s;
    Impl* impl = &s;
    // Can be called from other threads, as the code is written on the loop's thread. Tasks queued
    // earlier run first, and a request made during set-up waits for gtk_main, since there is no
    // loop to quit before that.
    app.request_exit = [impl](int code) {
        post_to_loop([impl, code] {
            impl->exit_code = code;
            gtk_main_quit();
        });
    };
    s.hub = std::make_unique<BridgeHub>(app, std::move(invoke));
    app.shortcuts = &s.hub->shortcuts();
    for (const auto& [group, handler] : plugin_groups_) s.hub->add_plugin_group(group, handler);
    if (config.permissions) s.hub->use_permissions(&config.permissions->allowed);
    s.see_through = std::make_unique<SeeThroughWindows>();

    // Queued so that the shortcut service gets key events on the loop's thread and in the order
    // they were reported, a press before its release.
    auto grabber = X11ShortcutGrabber::start([impl](std::uint32_t id, bool pressed) {
        post_to_loop([impl, id, pressed] { impl->hub->shortcuts().key_event(id, pressed); });
    });
    if (grabber) {
        s.grabber = std::move(*grabber);
        s.hub->shortcuts().set_grabber(s.grabber.get());
    } else {
        // Starting up goes on without shortcuts, whereas a failure of WebKit or of the door below
        // ends build.
        log_warn("zonvo_lib::shell", "Global shortcuts are not available", {log_display("error", grabber.error())});
    }

    if (auto w = s.init_webkit(); !w) return w;

    if (s.loopback_wanted) {
        // The door gets the same page files and policy that serve uses, and the labels of the
        // configured windows. Passing post_to_loop lets it bring its work to the loop's thread.
        LoopbackDoorOptions options;
        for (const auto& w : s.config.windows) options.labels.push_back(w.label);
        options.files = s.config.frontend_files;
        options.policy = s.config.csp;
        options.app_id = s.config.identifier;
        s.door = std::make_unique<LoopbackDoor>(*s.hub, post_to_loop, std::move(options));
        if (auto d = s.door->start(); !d) return d;
    }
    return ok();
}

int GtkShell::run(App& app, const SetupStep& setup) {
    Impl& s = *impl_;
    s.watch_stop_signals();
    for (const auto& w : s.config.windows) s.create_window(w);
    if (setup) {
        // The windows exist by now, and window calls made here run directly because this is the
        // loop's thread. The loop is not running yet, so the set-up must not wait for another
        // thread's window call: that call is answered only once gtk_main runs.
        if (auto done = setup(app); !done) {
            std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
            flush_logging();
            std::_Exit(1);
        }
    }
    gtk_main();
    // First thing after the loop: threads waiting in on_loop would otherwise hang, as nothing runs
    // their tasks any more.
    s.end_loop_calls();
    if (s.grabber) {
        // The service holds a plain pointer to the grabber, so it has to let go of it before the
        // grabber is destroyed.
        s.hub->shortcuts().set_grabber(nullptr);
        s.grabber.reset();
    }
    return s.exit_code;
}

}  // namespace zonvo
