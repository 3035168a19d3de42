#pragma once
// A shell without windows on screen: keeps the windows' visibility by label, hands events to
// the pages of the loopback door (when enabled) and records them, and runs a plain loop until
// asked to exit or until SIGINT/SIGTERM. Tests drive the tray and the windows' close buttons here.
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/bridge_hub.h"
#include "shell/shell_backend.h"

namespace zonvo {

class LoopbackDoor;
class SingleInstance;

class HeadlessShell : public ShellBackend, public EventSink, public WindowHost, public TrayHost {
public:
    struct Emitted {
        std::string event;
        Json payload;
    };

    HeadlessShell();
    ~HeadlessShell() override;

    // ---- options, before build ----
    void enable_loopback_door(bool on) { loopback_wanted_ = on; }
    // The launch's arguments go to a running instance instead, and this process ends.
    void enable_single_instance(std::vector<std::string> args);
    // Monitors in physical pixels; none by default. `primary` indexes the list.
    void set_monitors(std::vector<MonitorGeometry> monitors, std::optional<std::size_t> primary);

    Status build(App& app, const AppConfig& config, InvokeHandler invoke) override;
    int run(App& app, const SetupStep& setup) override;
    // What run() does first; tests call it to have the windows without entering the loop.
    void create_windows();
    void request_exit(int code);
    // Runs the task on the loop's thread.
    void post(std::function<void()> task);

    // Commands as a front-end would send them; replies come back through the request.
    bool invoke(CommandRequest request);
    BridgeHub* hub() { return hub_.get(); }
    LoopbackDoor* loopback_door() { return door_.get(); }

    Status emit(std::string_view event, const Json& payload) override;
    std::vector<Emitted> emitted();

    bool exists(std::string_view label) override;
    Status show(std::string_view label) override;
    Status hide(std::string_view label) override;
    Status set_focus(std::string_view label) override;
    Result<bool> is_visible(std::string_view label) override;
    Status set_position(std::string_view label, std::int32_t x, std::int32_t y) override;
    Result<std::optional<MonitorGeometry>> primary_monitor(std::string_view label) override;
    Result<PhysicalSize> outer_size(std::string_view label) override;
    Result<std::optional<MonitorGeometry>> current_monitor(std::string_view label) override;
    Result<std::vector<MonitorGeometry>> available_monitors(std::string_view label) override;
    Status set_event_handler(std::string_view label, WindowEventHandler handler) override;

    Status create_tray(TraySpec spec) override;
    std::optional<bool> tray_available() override;

    // ---- for tests ----
    bool has_tray();
    // A tray that shows the icon comes or goes (there is one from the start).
    void set_tray_available(bool available);
    std::vector<TrayItem> tray_items();
    void click_tray_menu(std::string_view id);
    void click_tray_icon(TrayClick click);
    // The window's close button: the handler may keep the window; otherwise it is gone.
    void request_close(std::string_view label);
    std::optional<std::string> focused();
    std::optional<std::pair<std::int32_t, std::int32_t>> position(std::string_view label);

private:
    struct Window {
        WindowConfig config;
        bool visible = false;
        std::optional<std::pair<std::int32_t, std::int32_t>> position;
        WindowEventHandler on_event;
    };
    void wake();

    std::mutex mutex_;
    int wake_fd_ = -1;  // an eventfd the loop sleeps on
    std::optional<int> exit_code_;
    std::deque<std::function<void()>> tasks_;
    std::map<std::string, Window, std::less<>> windows_;
    std::vector<WindowConfig> window_configs_;
    std::vector<Emitted> emitted_;
    std::vector<MonitorGeometry> monitors_;
    std::optional<std::size_t> primary_;
    std::optional<std::string> focused_;
    std::optional<TraySpec> tray_;
    bool tray_available_ = true;
    InvokeHandler invoke_;
    std::unique_ptr<BridgeHub> hub_;
    bool loopback_wanted_ = false;
    std::unique_ptr<LoopbackDoor> door_;
    std::optional<std::vector<std::string>> single_instance_args_;
    std::unique_ptr<SingleInstance> instance_;
};

}  // namespace zonvo
