/*
 * Plays the part of a desktop shell in memory: windows, focus, monitors and the tray are plain
 * records guarded by one mutex. build() wires the app to this object, creates the bridge hub and,
 * if wanted, opens the loopback door; run() creates the windows, runs the setup step and loops
 * over posted tasks until an exit code or a stop signal ends it. Other threads reach the loop
 * through post() and request_exit(), which change state under the mutex and then write to an
 * eventfd. Handlers run without the mutex, so they may call back in.
 */
#include "shell/headless_shell.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cmath>

#include "core/logging.h"
#include "core/stop_signals.h"
#include "shell/embedded_files.h"
#include "shell/loopback_door.h"
#include "shell/single_instance.h"

namespace zonvo {

namespace {
std::string not_found(std::string_view label) { return "window not found: " + std::string(label); }
}  // namespace

HeadlessShell::HeadlessShell() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

HeadlessShell::~HeadlessShell() {
    // The door uses the hub and posts tasks here, and the instance's callback posts too, so both
    // are stopped before the descriptor that wake() writes to is closed.
    if (door_) door_->stop();
    if (instance_) instance_->stop();
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void HeadlessShell::wake() {
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) (void)::write(wake_fd_, &one, sizeof one);
}

void HeadlessShell::enable_single_instance(std::vector<std::string> args) { single_instance_args_ = std::move(args); }

void HeadlessShell::set_monitors(std::vector<MonitorGeometry> monitors, std::optional<std::size_t> primary) {
    std::lock_guard g(mutex_);
    monitors_ = std::move(monitors);
    primary_ = primary;
}

Status HeadlessShell::build(App& app, const AppConfig& config, InvokeHandler invoke) {
    if (single_instance_args_) {
        instance_ = std::make_unique<SingleInstance>();
        auto role = instance_->acquire(config.identifier.empty() ? "com.zonvo.desktop" : config.identifier,
                                       *single_instance_args_, [this, &app](std::vector<std::string> args, std::string cwd) {
                                           // Only queues the work, so second_instance_ runs on the
                                           // loop's thread whichever thread delivers the
                                           // arguments.
                                           post([this, &app, args = std::move(args), cwd = std::move(cwd)]() mutable {
                                               if (second_instance_) second_instance_(app, std::move(args), std::move(cwd));
                                           });
                                       });
        if (!role) return fail(role.error());
        if (*role == InstanceRole::Secondary) {
            log_info("zonvo_lib", "Zonvo is already running; it was asked to show its window");
            // _Exit runs no destructors or exit handlers, so the log is flushed by hand first.
            flush_logging();
            std::_Exit(0);
        }
    }
    app.events = this;
    app.windows = this;
    app.tray = this;
    app.request_exit = [this](int code) { request_exit(code); };
    window_configs_ = config.windows;
    invoke_ = invoke;
    hub_ = std::make_unique<BridgeHub>(app, std::move(invoke));
    app.shortcuts = &hub_->shortcuts();
    for (const auto& [group, handler] : plugin_groups_) hub_->add_plugin_group(group, handler);
    if (config.permissions) hub_->use_permissions(&config.permissions->allowed);
    if (loopback_wanted_) {
        LoopbackDoorOptions options;
        for (const auto& w : config.windows) options.labels.push_back(w.label);
        options.files = config.frontend_files;
        options.policy = config.csp;
        if (!config.identifier.empty()) options.app_id = config.identifier;
        door_ = std::make_unique<LoopbackDoor>(*hub_, [this](std::function<void()> t) { post(std::move(t)); },
                                               std::move(options));
        // Started last, because a request can arrive as soon as the door listens; the hub has its
        // plugin groups and permissions by then.
        if (auto s = door_->start(); !s) return fail(s.error());
    }
    return ok();
}

// Starts each window from its configuration. A second call replaces the records, so positions and
// event handlers set in between are lost, and of two configurations with one label the later
// counts.
void HeadlessShell::create_windows() {
    std::lock_guard g(mutex_);
    for (const auto& w : window_configs_) {
        Window window;
        window.config = w;
        window.visible = w.visible;
        windows_[w.label] = std::move(window);
    }
}

int HeadlessShell::run(App& app, const SetupStep& setup) {
    create_windows();
    if (setup) {
        if (auto s = setup(app); !s) {
            std::fprintf(stderr, "Failed to setup app: %s\n", s.error().c_str());
            flush_logging();
            std::_Exit(1);
        }
    }
    // The loop sleeps until a task, an exit request or a stop signal wakes it.
    const auto stop = stop_signal_fds();
    for (;;) {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard l(mutex_);
            // The exit code is checked before the queue is taken, so tasks still waiting at that
            // moment are not run. It is not cleared either: a later run() would return on its
            // first pass.
            if (exit_code_) return *exit_code_;
            tasks.swap(tasks_);
        }
        // Run without the mutex, so a task may post another one; that lands in the emptied queue
        // and is taken on the next pass.
        for (auto& t : tasks) t();
        if (int sig = take_stop_signal()) {
            log_info("zonvo_lib", "Stop signal received, shutting down", {log_display("signal", sig)});
            return 0;
        }
        if (!tasks.empty()) continue;
        pollfd fds[] = {{wake_fd_, POLLIN, 0}, {stop[0], POLLIN, 0}, {stop[1], POLLIN, 0}};
        // Only the eventfd is drained here. A stop signal merely ends the sleep, and
        // take_stop_signal() picks it up on the next pass. A wake-up written before poll() keeps
        // the descriptor readable and is not lost.
        if (::poll(fds, 3, -1) > 0 && (fds[0].revents & POLLIN)) {
            std::uint64_t count = 0;
            (void)::read(wake_fd_, &count, sizeof count);
        }
    }
}

// Callable from any thread. Tasks the loop has already taken finish first, and a second request
// before the loop looks overrides the first code.
void HeadlessShell::request_exit(int code) {
    {
        std::lock_guard g(mutex_);
        exit_code_ = code;
    }
    wake();
}

void HeadlessShell::post(std::function<void()> task) {
    {
        std::lock_guard g(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake();
}

bool HeadlessShell::invoke(CommandRequest request) {
    if (!invoke_) return false;
    return invoke_(std::move(request));
}

Status HeadlessShell::emit(std::string_view event, const Json& payload) {
    {
        std::lock_guard g(mutex_);
        // Recorded even if the hub then fails or does not exist yet. The lock ends before the hub
        // is called.
        emitted_.push_back({std::string(event), payload});
    }
    if (hub_) return hub_->emit(event, payload);
    return ok();
}

std::vector<HeadlessShell::Emitted> HeadlessShell::emitted() {
    std::lock_guard g(mutex_);
    return emitted_;
}

bool HeadlessShell::exists(std::string_view label) {
    std::lock_guard g(mutex_);
    return windows_.find(label) != windows_.end();
}

Status HeadlessShell::show(std::string_view label) {
    std::lock_guard g(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail(not_found(label));
    it->second.visible = true;
    return ok();
}

Status HeadlessShell::hide(std::string_view label) {
    std::lock_guard g(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail(not_found(label));
    it->second.visible = false;
    if (focused_ == label) focused_.reset();
    return ok();
}

Status HeadlessShell::set_focus(std::string_view label) {
    std::lock_guard g(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail(not_found(label));
    // A window that must never take the keyboard (the minibar) keeps it where it is.
    if (it->second.config.focus) focused_ = std::string(label);
    return ok();
}

Result<bool> HeadlessShell::is_visible(std::string_view label) {
    std::lock_guard g(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail(not_found(label));
    return it->second.visible;
}

Status HeadlessShell::set_position(std::string_view label, std::int32_t x, std::int32_t y) {
    std::lock_guard g(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail(not_found(label));
    it->second.position = std::make_pair(x, y);
    return ok();
}

Result<std::optional<MonitorGeometry>> HeadlessShell::primary_monitor(std::string_view) {
    std::lock_guard g(mutex_);
    // An index beyond the list counts as no primary monitor: with two monitors, 2 gives an empty
    // result, not an error.
    if (!primary_ || *primary_ >= monitors_.size()) return std::optional<MonitorGeometry>();
    return std::optional<MonitorGeometry>(monitors_[*primary_]);
}

Result<std::optional<MonitorGeometry>> HeadlessShell::current_monitor(std::string_view label) {
    std::lock_guard g(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail(not_found(label));
    if (!it->second.position) return std::optional<MonitorGeometry>();
    auto [x, y] = *it->second.position;
    for (const auto& m : monitors_) {
        // Only the window's top-left corner counts, and right and bottom edges are exclusive: with
        // 1920-wide monitors at 0 and 1920, x = 1920 is on the second. The sums are 64-bit so that
        // a monitor far to the right does not overflow them.
        if (x >= m.x && y >= m.y && x < m.x + static_cast<std::int64_t>(m.width) &&
            y < m.y + static_cast<std::int64_t>(m.height)) {
            return std::optional<MonitorGeometry>(m);
        }
    }
    return std::optional<MonitorGeometry>();
}

Result<std::vector<MonitorGeometry>> HeadlessShell::available_monitors(std::string_view) {
    std::lock_guard g(mutex_);
    return monitors_;
}

Result<PhysicalSize> HeadlessShell::outer_size(std::string_view label) {
    std::lock_guard g(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail(not_found(label));
    // Scales by the primary monitor whatever monitor the window is on, and by 1.0 without one. A
    // configured width of 333 at 1.25 is 416.25 and becomes 416; no frame is added.
    double scale = primary_ && *primary_ < monitors_.size() ? monitors_[*primary_].scale_factor : 1.0;
    return PhysicalSize{static_cast<std::uint32_t>(std::lround(it->second.config.width * scale)),
                        static_cast<std::uint32_t>(std::lround(it->second.config.height * scale))};
}

Status HeadlessShell::set_event_handler(std::string_view label, WindowEventHandler handler) {
    std::lock_guard g(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail(not_found(label));
    it->second.on_event = std::move(handler);
    return ok();
}

Status HeadlessShell::create_tray(TraySpec spec) {
    std::lock_guard g(mutex_);
    tray_ = std::move(spec);
    return ok();
}

std::optional<bool> HeadlessShell::tray_available() {
    std::lock_guard g(mutex_);
    if (!tray_) return std::nullopt;
    return tray_available_;
}

void HeadlessShell::set_tray_available(bool available) {
    std::function<void(bool)> handler;
    {
        std::lock_guard g(mutex_);
        // Only a change is reported. Without a tray the flag is still kept, and a tray created
        // later starts from it.
        if (tray_available_ == available) return;
        tray_available_ = available;
        // Copied so that the call below happens after the lock is gone; a handler that asks
        // tray_available() would otherwise lock the same mutex twice.
        if (tray_) handler = tray_->on_available;
    }
    if (handler) handler(available);
}

bool HeadlessShell::has_tray() {
    std::lock_guard g(mutex_);
    return tray_.has_value();
}

std::vector<TrayItem> HeadlessShell::tray_items() {
    std::lock_guard g(mutex_);
    return tray_ ? tray_->items : std::vector<TrayItem>{};
}

void HeadlessShell::click_tray_menu(std::string_view id) {
    std::function<void(std::string_view)> handler;
    {
        std::lock_guard g(mutex_);
        if (tray_) handler = tray_->on_menu;
    }
    if (handler) handler(id);
}

void HeadlessShell::click_tray_icon(TrayClick click) {
    std::function<void(TrayClick)> handler;
    {
        std::lock_guard g(mutex_);
        if (tray_) handler = tray_->on_icon;
    }
    if (handler) handler(click);
}

void HeadlessShell::request_close(std::string_view label) {
    WindowEventHandler handler;
    {
        std::lock_guard g(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        handler = it->second.on_event;
    }
    // True from the handler keeps the window. The lock was dropped for the call, so the window may
    // be gone by now; erasing a missing label does nothing.
    if (handler && handler(WindowEvent::CloseRequested)) return;
    std::lock_guard g(mutex_);
    windows_.erase(std::string(label));
}

std::optional<std::string> HeadlessShell::focused() {
    std::lock_guard g(mutex_);
    return focused_;
}

std::optional<std::pair<std::int32_t, std::int32_t>> HeadlessShell::position(std::string_view label) {
    std::lock_guard g(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second.position;
}

}  // namespace zonvo
