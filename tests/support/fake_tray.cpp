/*
 * Plays the desktop's side of a system tray for tests: a throwaway D-Bus daemon, a
 * StatusNotifierWatcher served through GDBus, and an owner of the X11 tray selection. The watcher
 * lives on one thread with a GMainContext of its own; that thread connects, exports the object,
 * asks for the name and then serves calls until the destructor quits its loop. Tests change its
 * state by sending work to that context, and a mutex guards the flags and the item list that both
 * sides read. A refused name or a missing display does not throw but shows in `running()`.
 */
#include "fake_tray.h"

#include <gio/gio.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#undef Status

namespace zonvo::testing {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

std::string read_line(FILE* in) {
    char buffer[512];
    if (!std::fgets(buffer, sizeof buffer, in)) return {};
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
    // With --fork the started command exits once the daemon is up, so pclose returns while the
    // daemon lives on. The printed pid is then what the destructor has to end it by.
    FILE* out = popen(
        "dbus-daemon --session --fork --print-address=1 --print-pid=1 --address=unix:tmpdir=/tmp",
        "r");
    if (!out) return;
    // Address and pid come as one line each, in this order. If the daemon prints nothing,
    // `address_` stays empty and `pid_` stays -1.
    address_ = read_line(out);
    std::string pid = read_line(out);
    pclose(out);
    if (!pid.empty()) pid_ = static_cast<pid_t>(std::stol(pid));
}

PrivateSessionBus::~PrivateSessionBus() {
    // The check matters: kill with -1, the value left when there is no pid, would signal every
    // process the user may signal.
    if (pid_ > 0) kill(pid_, SIGTERM);
}

struct FakeStatusNotifierWatcher::Impl {
    std::string address;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;
    guint owner = 0;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool settled = false;  // the name was given or refused
    bool named = false;
    bool host = false;
    std::vector<std::string> items;

    // Runs `work` on the watcher's thread and waits for it.
    void on_thread(std::function<void()> work) {
        std::packaged_task<void()> task(std::move(work));
        auto done = task.get_future();
        // Only a pointer to `task` is handed over. That holds because the wait below keeps this
        // frame alive until the task has run. The caller must not hold `mutex`, as the work may
        // lock it.
        g_main_context_invoke(
            context,
            [](gpointer data) -> gboolean {
                (*static_cast<std::packaged_task<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            &task);
        done.wait();
    }

    void settle(bool given) {
        std::lock_guard g(mutex);
        settled = true;
        named = given;
        changed.notify_all();
    }

    void signal(const char* name, GVariant* args = nullptr) {
        // The null destination makes it a broadcast to whoever listens on the bus. A floating
        // `args` is consumed by the call, so callers don't free it.
        g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcherName, name, args,
                                      nullptr);
    }

    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* args, GDBusMethodInvocation* invocation,
                        gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const gchar* name = nullptr;
        // Both methods in the XML take a single string, so one format serves them. "&s" borrows
        // the text from `args`, so it must not be freed.
        g_variant_get(args, "(&s)", &name);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            // A bare object path does not say which client it belongs to, so the sender goes in
            // front: "/Item" from ":1.7" is stored as ":1.7/Item". A bus name is stored as given.
            std::string item =
                name && name[0] == '/' ? std::string(sender) + name : std::string(name ? name : "");
            {
                // The item is listed before the signal goes out, so a listener that reads the
                // property on hearing the signal finds it there.
                std::lock_guard g(self->mutex);
                self->items.push_back(item);
            }
            self->signal("StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()));
        } else {
            {
                std::lock_guard g(self->mutex);
                self->host = true;
            }
            self->signal("StatusNotifierHostRegistered");
        }
        // Neither method declares an out argument, so the reply is empty. It also uses up
        // `invocation`.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* property, GError** error, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        std::lock_guard g(self->mutex);
        if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
            return g_variant_new_boolean(self->host);
        if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        if (g_strcmp0(property, "RegisteredStatusNotifierItems") == 0) {
            GVariantBuilder list;
            g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
            for (const auto& item : self->items) g_variant_builder_add(&list, "s", item.c_str());
            return g_variant_builder_end(&list);
        }
        // GDBus requires `error` to be set when a getter returns null, and sends it to the caller
        // as the reply.
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
        return nullptr;
    }

    void run() {
        // GDBus delivers method calls and name callbacks to the context that is the thread's
        // default at registration, so this has to come before both.
        g_main_context_push_thread_default(context);
        // A private connection, not GIO's shared one, so that closing it below affects nobody else
        // in the process.
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!connection) {
            settle(false);
        } else {
            static const GDBusInterfaceVTable vtable{
                &Impl::on_call, &Impl::on_property, nullptr, {}};
            node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
            // Exported before the name is requested, so a client that sees the name appear can
            // call the object at once.
            registration = g_dbus_connection_register_object(
                connection, kWatcherPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
            // DO_NOT_QUEUE has the bus refuse a name that is already taken instead of queueing for
            // it, and the second callback then settles with false. That callback also runs if the
            // name is lost later, which turns `running()` false.
            owner = g_bus_own_name_on_connection(
                connection, kWatcherName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                [](GDBusConnection*, const gchar*, gpointer data) {
                    static_cast<Impl*>(data)->settle(true);
                },
                [](GDBusConnection*, const gchar*, gpointer data) {
                    static_cast<Impl*>(data)->settle(false);
                },
                this, nullptr);
            g_main_loop_run(loop);
            // As a panel that quits: the connection goes, and with it the name.
            g_bus_unown_name(owner);
            g_dbus_connection_unregister_object(connection, registration);
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
            g_dbus_node_info_unref(node);
        }
        g_main_context_pop_thread_default(context);
    }

    ~Impl() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }
};

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(const std::string& address, bool host)
    : impl_(std::make_unique<Impl>()) {
    impl_->address = address;
    impl_->host = host;
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
    std::unique_lock lock(impl_->mutex);
    // Waits until the name is given or refused, so `running()` has its answer when the constructor
    // returns. The predicate covers a thread that settles before the wait begins; after 20 seconds
    // the wait ends regardless, with `running()` still false.
    impl_->changed.wait_for(lock, std::chrono::seconds(20), [&] { return impl_->settled; });
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() {
    // Queued, so that a loop that has yet to start ends too.
    g_main_context_invoke(
        impl_->context,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        impl_->loop);
    // The thread uses `impl_` until run() returns, so it has to be joined before the members are
    // destroyed.
    impl_->thread.join();
}

bool FakeStatusNotifierWatcher::running() const {
    std::lock_guard g(impl_->mutex);
    return impl_->named;
}

void FakeStatusNotifierWatcher::set_host(bool host) {
    // Needs the watcher's loop to be running, since that is what carries out the work. Capturing
    // by reference holds because on_thread waits for it to finish.
    impl_->on_thread([&] {
        {
            std::lock_guard g(impl_->mutex);
            impl_->host = host;
        }
        impl_->signal(host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered");
    });
}

std::vector<std::string> FakeStatusNotifierWatcher::items() const {
    std::lock_guard g(impl_->mutex);
    return impl_->items;
}

FakeXEmbedTray::FakeXEmbedTray() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    const int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    Window manager = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    // The selection is named per screen: screen 0 gives "_NET_SYSTEM_TRAY_S0".
    Atom selection =
        XInternAtom(display, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
    XSetSelectionOwner(display, selection, manager, CurrentTime);
    // A tray that starts tells the clients waiting for one, as the XEmbed tray protocol asks.
    XClientMessageEvent announce{};
    announce.type = ClientMessage;
    announce.window = root;
    announce.message_type = XInternAtom(display, "MANAGER", False);
    announce.format = 32;
    announce.data.l[0] = CurrentTime;
    announce.data.l[1] = static_cast<long>(selection);
    announce.data.l[2] = static_cast<long>(manager);
    // Goes to the clients that selected StructureNotifyMask on the root window, which is how they
    // wait for a tray.
    XSendEvent(display, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&announce));
    // Waits until the server has handled the requests above, so the selection is already set when
    // the constructor returns.
    XSync(display, False);
    display_ = display;
}

FakeXEmbedTray::~FakeXEmbedTray() {
    // Closing the connection destroys the manager window, and the server then drops its hold on
    // the selection.
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

}  // namespace zonvo::testing
