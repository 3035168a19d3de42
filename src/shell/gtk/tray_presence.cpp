/*
 * Tells a handler whether a tray icon would be visible, by combining a watcher's state on D-Bus
 * with the ownership of an X selection. Callbacks from both sources write their facts into one
 * State, whose evaluate() turns them into an answer and passes on only changes. The X side is set
 * up first and must succeed; the bus side is optional and answers later through the main loop.
 * While a watcher's host state is still being read there is no answer, so the handler is not
 * called.
 */
#include "shell/gtk/tray_presence.h"

#include <gio/gio.h>
#include <glib-unix.h>

#include <string_view>

#include "core/logging.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#undef Status

namespace zonvo {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr int kReadTimeoutMs = 5000;

std::string_view flag(bool value) {
    return value ? "true" : "false";
}

}  // namespace

// A running watcher settles the matter alone: with a watcher, no host and an XEmbed tray the
// result is false, since the icon does not fall back then.
bool tray_shown(const TrayFacts& facts) {
    return facts.watcher ? facts.watcher_host : facts.xembed_tray;
}

// Bus callbacks hold weak pointers to this, so one that arrives after the owner has gone finds
// nothing and returns. The X source holds a plain pointer instead, and the destructor removes it.
struct TrayPresence::State {
    Handler on_change;
    std::optional<bool> reported;

    GDBusConnection* bus = nullptr;
    guint name_watch = 0;
    guint signals = 0;
    GCancellable* cancellable = nullptr;
    bool watcher_known = false;
    bool watcher = false;
    std::optional<bool> host;  // none while it is being read
    unsigned host_read = 0;    // the read whose answer counts

    Display* x = nullptr;
    Atom selection = 0;
    int xfixes_events = 0;
    guint x_watch = 0;
    bool xembed = false;

    std::optional<bool> available() const {
        if (!watcher_known || (watcher && !host)) return std::nullopt;
        return tray_shown(TrayFacts{watcher, host.value_or(false), xembed});
    }

    // Stores the answer before calling the handler, so a repeated fact is not reported twice:
    // false, false, true gives two calls.
    void evaluate() {
        auto now = available();
        if (!now || now == reported) return;
        reported = now;
        log_debug("zonvo_lib::shell", "Tray presence",
                  {log_display("watcher", flag(watcher)),
                   log_display("watcher_host", flag(host.value_or(false))),
                   log_display("xembed_tray", flag(xembed)), log_display("available", flag(*now))});
        if (on_change) on_change(*now);
    }

    // ---- the StatusNotifierWatcher ----
    struct HostRead {
        std::weak_ptr<State> state;
        unsigned number;
    };

    // Each read takes a new number, and only the reply to the latest one counts: if two signals
    // start reads 4 and 5, the reply to 4 is dropped even if it comes last. During a repeated read
    // the old host value stays in force. The HostRead belongs to on_host_read, which frees it.
    void read_host(const std::shared_ptr<State>& self) {
        const unsigned number = ++host_read;
        g_dbus_connection_call(
            bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kReadTimeoutMs, cancellable,
            &State::on_host_read, new HostRead{self, number});
    }

    static void on_host_read(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<HostRead> read(static_cast<HostRead*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        auto self = read->state.lock();
        // The call is finished before this check, so a stale reply or error can still be freed
        // here.
        if (!self || read->number != self->host_read || !self->watcher) {
            if (reply) g_variant_unref(reply);
            if (error) g_error_free(error);
            return;
        }
        if (reply) {
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            // A watcher without the property (or with one of another type) shows its items as
            // far as anyone can tell.
            self->host = !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) ||
                         g_variant_get_boolean(value);
            g_variant_unref(value);
            g_variant_unref(reply);
        } else {
            log_debug("zonvo_lib::shell",
                      "The tray watcher does not say whether a host shows its items",
                      {log_text("error", error ? error->message : "")});
            // A failed or timed-out read counts as a host too; otherwise available() would stay
            // none while this watcher runs.
            self->host = true;
        }
        if (error) g_error_free(error);
        self->evaluate();
    }

    // Clearing the host leaves the answer open until the read returns, so there is nothing to
    // evaluate yet.
    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto self = static_cast<std::weak_ptr<State>*>(data)->lock();
        if (!self) return;
        self->watcher_known = true;
        self->watcher = true;
        self->host.reset();
        self->read_host(self);
    }

    // GLib also calls this at the start when nobody owns the name, which is how the absence of a
    // watcher becomes known. Raising the number makes a read still under way stale.
    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto self = static_cast<std::weak_ptr<State>*>(data)->lock();
        if (!self) return;
        self->watcher_known = true;
        self->watcher = false;
        self->host.reset();
        ++self->host_read;
        self->evaluate();
    }

    // Hosts come and go behind a running watcher; the property is read anew on each word of it.
    static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* member, GVariant*, gpointer data) {
        auto self = static_cast<std::weak_ptr<State>*>(data)->lock();
        if (!self || !self->watcher) return;
        const std::string_view name = member ? member : "";
        if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered" ||
            name == "PropertiesChanged") {
            self->read_host(self);
        }
    }

    // ---- the XEmbed tray ----
    void read_x_events() {
        // Empties Xlib's whole queue, because events already taken off the socket would not make
        // it readable again. The last matching event decides.
        while (XPending(x) > 0) {
            XEvent event;
            XNextEvent(x, &event);
            if (event.type != xfixes_events + XFixesSelectionNotify) continue;
            const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            if (notify.selection != selection) continue;
            // A destroyed owner window or a closed client has another subtype, so both count as no
            // tray, as does an owner of 0.
            xembed = notify.subtype == XFixesSetSelectionOwnerNotify && notify.owner != 0;
        }
    }

    static gboolean on_x_readable(gint, GIOCondition condition, gpointer data) {
        auto* self = static_cast<State*>(data);
        if (condition & (G_IO_HUP | G_IO_ERR)) {
            log_warn("zonvo_lib::shell", "Lost the X connection that follows the system tray");
            // Returning G_SOURCE_REMOVE drops the source, so the destructor must not remove it
            // again.
            self->x_watch = 0;
            return G_SOURCE_REMOVE;
        }
        self->read_x_events();
        self->evaluate();
        return G_SOURCE_CONTINUE;
    }

    Status watch_xembed(const std::string& display) {
        x = XOpenDisplay(display.empty() ? nullptr : display.c_str());
        if (!x) return fail("Failed to follow the system tray: cannot open X display " + display);
        selection = XInternAtom(
            x, ("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x))).c_str(), False);
        int errors = 0;
        if (XFixesQueryExtension(x, &xfixes_events, &errors)) {
            // Asked for before the owner is read below, so a tray that starts in between still
            // sends an event.
            XFixesSelectSelectionInput(x, DefaultRootWindow(x), selection,
                                       XFixesSetSelectionOwnerNotifyMask |
                                           XFixesSelectionWindowDestroyNotifyMask |
                                           XFixesSelectionClientCloseNotifyMask);
        } else {
            log_warn("zonvo_lib::shell",
                     "The X server cannot tell when a system tray starts or ends: only the one "
                     "there now counts");
        }
        xembed = XGetSelectionOwner(x, selection) != 0;
        // Waiting for the owner's reply may have queued events inside Xlib, where the socket watch
        // would not notice them.
        read_x_events();
        x_watch = g_unix_fd_add(ConnectionNumber(x),
                                static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                &State::on_x_readable, this);
        return ok();
    }

    // The source goes before the connection whose socket it watches, and the bus reference goes
    // last because unsubscribing needs it.
    ~State() {
        if (x_watch) g_source_remove(x_watch);
        if (x) XCloseDisplay(x);
        if (cancellable) {
            g_cancellable_cancel(cancellable);
            g_object_unref(cancellable);
        }
        if (signals) g_dbus_connection_signal_unsubscribe(bus, signals);
        if (name_watch) g_bus_unwatch_name(name_watch);
        if (bus) g_object_unref(bus);
    }
};

TrayPresence::TrayPresence(std::shared_ptr<State> state) : state_(std::move(state)) {}

TrayPresence::~TrayPresence() = default;

Result<std::unique_ptr<TrayPresence>> TrayPresence::start(GDBusConnection* bus,
                                                          const std::string& display,
                                                          Handler on_change) {
    auto state = std::make_shared<State>();
    if (auto watched = state->watch_xembed(display); !watched) return fail(watched.error());
    if (bus) {
        state->bus = G_DBUS_CONNECTION(g_object_ref(bus));
        state->cancellable = g_cancellable_new();
        // Each registration owns its own heap-allocated weak pointer, which GLib frees through
        // `forget` once the registration ends.
        auto weak = [&] { return new std::weak_ptr<State>(state); };
        auto forget = +[](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); };
        // No interface or member is given, so the watcher's own signals and PropertiesChanged,
        // which belongs to another interface, both arrive.
        state->signals = g_dbus_connection_signal_subscribe(
            bus, kWatcherName, nullptr, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            &State::on_watcher_signal, weak(), forget);
        state->name_watch = g_bus_watch_name_on_connection(
            bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &State::on_watcher_appeared,
            &State::on_watcher_vanished, weak(), forget);
    } else {
        state->watcher_known = true;
    }
    // Handlers are called from here on: a caller that asks at once gets what is known by now.
    state->on_change = std::move(on_change);
    // Without a bus the answer is already known, so the handler runs here, before the caller has
    // the object. With one, this does nothing until the watcher's state is known.
    state->evaluate();
    return std::unique_ptr<TrayPresence>(new TrayPresence(std::move(state)));
}

std::optional<bool> TrayPresence::available() const {
    return state_->available();
}

}  // namespace zonvo
