#pragma once
// An app with the headless shell and its bridge hub, with recording pages attached for "main",
// "minibar" and "overlay" (door Test).
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/dispatcher.h"
#include "core/runtime.h"
#include "core/settings_store.h"
#include "shell/headless_shell.h"
#include "temp_home.h"

namespace zonvo::testing {

inline AppConfig two_window_config() {
    AppConfig config;
    config.identifier = "com.zonvo.test";
    WindowConfig main;
    main.label = "main";
    main.visible = false;
    WindowConfig minibar;
    minibar.label = "minibar";
    minibar.focus = false;
    config.windows = {main, minibar};
    return config;
}

class BridgeHarness {
public:
    explicit BridgeHarness(std::span<const CommandRow> table, AppConfig config = two_window_config())
        : table_(table) {
        app.runtime = &runtime;
        app.settings = &settings;
        (void)app.manage(std::make_unique<AppState>());
        auto built = shell.build(app, config, [this](CommandRequest r) { return dispatch_command(app, table_, std::move(r)); });
        if (!built) throw std::runtime_error(built.error());
        shell.create_windows();
        for (const char* label : {"main", "minibar", "overlay"}) {
            PageRef page{label, Door::Test};
            hub().attach(page, [this, page](const std::string& m) {
                std::lock_guard g(mutex_);
                pushed_.emplace_back(page.label, m);
                cv_.notify_all();
            });
        }
    }

    BridgeHub& hub() { return *shell.hub(); }

    // Sends one invoke from the window and waits for its reply message.
    std::string invoke(const std::string& label, const std::string& message) {
        std::string reply;
        bool done = false;
        bool readable = hub().invoke(PageRef{label, Door::Test}, message, [&](std::string r) {
            std::lock_guard g(mutex_);
            reply = std::move(r);
            done = true;
            cv_.notify_all();
        });
        if (!readable) return "<unreadable>";
        std::unique_lock l(mutex_);
        cv_.wait_for(l, std::chrono::seconds(10), [&] { return done; });
        return reply;
    }

    std::vector<std::string> pushed_to(const std::string& label) {
        std::lock_guard g(mutex_);
        std::vector<std::string> out;
        for (const auto& [l, m] : pushed_) {
            if (l == label) out.push_back(m);
        }
        return out;
    }

    void clear_pushed() {
        std::lock_guard g(mutex_);
        pushed_.clear();
    }

    TempHome home;
    AsyncRuntime runtime{2};
    SettingsService settings{&runtime};
    HeadlessShell shell;
    App app;

private:
    std::span<const CommandRow> table_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, std::string>> pushed_;
};

}  // namespace zonvo::testing
