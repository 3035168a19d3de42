#pragma once
// A shell without windows on screen: keeps the windows' visibility by label, hands events to
// in-process listeners, and runs a plain loop until asked to exit or until SIGINT/SIGTERM.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell_backend.h"

namespace zonvo {

class HeadlessShell : public ShellBackend, public EventSink, public WindowHost {
public:
    struct Emitted {
        std::string event;
        Json payload;
    };

    Status build(App& app, const AppConfig& config, InvokeHandler invoke) override;
    int run(App& app, const SetupStep& setup) override;
    void request_exit(int code);

    // Commands as a front-end would send them; replies come back through the request.
    bool invoke(CommandRequest request);

    Status emit(std::string_view event, const Json& payload) override;
    std::vector<Emitted> emitted();

    bool exists(std::string_view label) override;
    Status show(std::string_view label) override;
    Status hide(std::string_view label) override;
    Status set_focus(std::string_view label) override;
    Result<bool> is_visible(std::string_view label) override;
    Status set_position(std::string_view label, std::int32_t x, std::int32_t y) override;
    Result<std::optional<MonitorGeometry>> primary_monitor(std::string_view label) override;

private:
    struct Window {
        bool visible = false;
        std::int32_t x = 0, y = 0;
    };
    std::mutex mutex_;
    std::condition_variable exit_requested_;
    std::optional<int> exit_code_;
    std::map<std::string, Window, std::less<>> windows_;
    std::vector<WindowConfig> window_configs_;
    std::vector<Emitted> emitted_;
    InvokeHandler invoke_;
};

}  // namespace zonvo
