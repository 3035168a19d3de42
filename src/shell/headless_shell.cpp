#include "shell/headless_shell.h"

#include <signal.h>

#include <chrono>

#include "core/logging.h"

namespace zonvo {

Status HeadlessShell::build(App& app, const AppConfig& config, InvokeHandler invoke) {
    app.events = this;
    app.windows = this;
    app.request_exit = [this](int code) { request_exit(code); };
    window_configs_ = config.windows;
    invoke_ = std::move(invoke);
    return ok();
}

int HeadlessShell::run(App& app, const SetupStep& setup) {
    {
        std::lock_guard g(mutex_);
        for (const auto& w : window_configs_) windows_[w.label].visible = w.visible;
    }
    if (setup) {
        if (auto s = setup(app); !s) {
            std::fprintf(stderr, "Failed to setup app: %s\n", s.error().c_str());
            flush_logging();
            std::_Exit(1);
        }
    }
    // SIGINT/SIGTERM were blocked by start-up before any thread existed; they are taken here.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    for (;;) {
        {
            std::unique_lock l(mutex_);
            if (exit_requested_.wait_for(l, std::chrono::milliseconds(100), [&] { return exit_code_.has_value(); })) {
                return *exit_code_;
            }
        }
        timespec zero{0, 0};
        int sig = sigtimedwait(&stop_signals, nullptr, &zero);
        if (sig == SIGINT || sig == SIGTERM) {
            log_info("zonvo_lib", "Stop signal received, shutting down", {log_display("signal", sig)});
            return 0;
        }
    }
}

void HeadlessShell::request_exit(int code) {
    std::lock_guard g(mutex_);
    exit_code_ = code;
    exit_requested_.notify_all();
}

bool HeadlessShell::invoke(CommandRequest request) {
    if (!invoke_) return false;
    return invoke_(std::move(request));
}

Status HeadlessShell::emit(std::string_view event, const Json& payload) {
    std::lock_guard g(mutex_);
    emitted_.push_back({std::string(event), payload});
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
    if (it == windows_.end()) return fail("window not found: " + std::string(label));
    it->second.visible = true;
    return ok();
}

Status HeadlessShell::hide(std::string_view label) {
    std::lock_guard g(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail("window not found: " + std::string(label));
    it->second.visible = false;
    return ok();
}

Status HeadlessShell::set_focus(std::string_view label) {
    return exists(label) ? ok() : fail("window not found: " + std::string(label));
}

Result<bool> HeadlessShell::is_visible(std::string_view label) {
    std::lock_guard g(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail("window not found: " + std::string(label));
    return it->second.visible;
}

Status HeadlessShell::set_position(std::string_view label, std::int32_t x, std::int32_t y) {
    std::lock_guard g(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail("window not found: " + std::string(label));
    it->second.x = x;
    it->second.y = y;
    return ok();
}

Result<std::optional<MonitorGeometry>> HeadlessShell::primary_monitor(std::string_view) {
    return std::optional<MonitorGeometry>();
}

}  // namespace zonvo
