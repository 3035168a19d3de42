#include "app/run_app.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "app/database_setup.h"
#include "core/app_ending.h"
#include "core/descriptors.h"
#include "core/logging.h"
#include "core/stop_signals.h"
#include "platform/x11_desktop.h"
#include "platform/xdg_autostart.h"
#include "store/keyring_unlock.h"
#include "updater/install_layout.h"

namespace zonvo {

namespace {

// Start at login runs an installed copy through its `current` link, so it starts the newest version.
std::filesystem::path own_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path("zonvo") : launch_path_of(path);
}

}  // namespace

bool invoke_handler(App& app, std::span<const CommandRow> commands, CommandRequest request) {
    return dispatch_command(app, commands, std::move(request));
}

int run_app(const StartupParts& parts) {
    // Normally done by main before anything else; here for callers that start elsewhere.
    install_stop_signals();

    init_logging();
    log_info("zonvo_lib", "Zonvo starting up");

    // Services in registration order: settings store, (global shortcuts and updater belong to the
    // window shell), start at login, (single instance belongs to the window shell).
    static AsyncRuntime runtime;
    static SettingsService settings(&runtime);
    static XdgAutostart autostart(own_executable(), {"--minimized"});
    static X11Desktop desktop;
    static App app;
    app.desktop = &desktop.desktop;
    app.runtime = &runtime;
    app.settings = &settings;
    app.autostart = &autostart;

    if (auto managed = app.manage(std::make_unique<AppState>()); !managed) {
        std::fprintf(stderr, "%s\n", managed.error().c_str());
        flush_logging();
        std::_Exit(1);
    }

    auto config = build_on_large_stack(parts.build_config);
    if (!config) {
        std::fprintf(stderr, "%s\n", config.error().c_str());
        flush_logging();
        std::_Exit(1);
    }
    app.package = config->package;

    auto commands = parts.commands;
    if (parts.second_instance) parts.shell->set_second_instance_step(parts.second_instance);
    if (parts.add_services) parts.add_services(app, *config, *parts.shell);
    auto built = parts.shell->build(app, *config, [commands](CommandRequest request) {
        return invoke_handler(app, commands, std::move(request));
    });
    if (!built) {
        // A failed start must not look like a success to whoever launched us, and says why where
        // they can see it.
        std::fprintf(stderr, "zonvo: %s\n", built.error().c_str());
        log_error("zonvo_lib", "Error while running Zonvo application", {log_text("error", built.error())});
        flush_logging();
        return 1;
    }
    // Libraries opened descriptors of their own while the shell was built, and the windows
    // and the set-up step add more; none of them may reach a program the app starts.
    mark_descriptors_close_on_exec();
    SetupStep setup = parts.setup;
    SetupStep sealed_setup = [setup](App& a) -> Status {
        Status done = setup ? setup(a) : ok();
        mark_descriptors_close_on_exec();
        return done;
    };
    int code = parts.shell->run(app, sealed_setup);
    // A keyring prompt still open would answer into an app that is gone; the database's set-up,
    // which may be waiting for that answer, goes with it.
    stop_keyring_unlock();
    stop_database_setup();
    // Work still running on the runtime gives up now (an update's download at once) and is joined
    // here, while everything it uses still exists: the statics it reaches (the shared HTTP client
    // among them) are destroyed in no order that would wait for it.
    mark_app_ending();
    runtime.shutdown();
    log_info("zonvo_lib", "Zonvo exiting", {log_display("code", code)});
    flush_logging();
    return code;
}

}  // namespace zonvo
