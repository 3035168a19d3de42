#pragma once
// The application handle: what every command handler and background task reaches the shell and
// the managed state through.
#include <functional>
#include <memory>

#include "core/app_state.h"
#include "core/result.h"
#include "core/runtime.h"
#include "core/settings_store.h"
#include "core/shell.h"

namespace zonvo {

// The desktop facilities (focused window, clipboard, keys); defined by the platform layer.
struct Desktop;

struct App {
    PackageInfo package;
    EventSink* events = nullptr;
    WindowHost* windows = nullptr;
    AutostartService* autostart = nullptr;
    TrayHost* tray = nullptr;
    ShortcutState* shortcuts = nullptr;
    AsyncRuntime* runtime = nullptr;
    SettingsService* settings = nullptr;
    Desktop* desktop = nullptr;
    std::function<void(int)> request_exit;

    // The managed state: registered once, then shared by reference for the life of the process.
    Status manage(std::unique_ptr<AppState> state);
    AppState& state() { return *state_; }
    bool has_state() const { return state_ != nullptr; }

private:
    std::unique_ptr<AppState> state_;
};

// The one settings store ("settings.json") of the process.
Result<std::shared_ptr<SettingsStore>> settings_store(App& app);

}  // namespace zonvo
