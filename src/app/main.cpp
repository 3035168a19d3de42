#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_configuration.h"
#include "app/command_table.h"
#include "app/engine_wait_policy.h"
#include "app/run_app.h"
#include "app/setup.h"
#include "core/stop_signals.h"
#include "core/thread_name.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/headless_shell.h"
#include "shell/loopback_door.h"
#include "updater/restart.h"
#include "updater/trial_watcher.h"
#include "updater/updater_plugin.h"

int main(int argc, char** argv) {
    // The OpenMP runtime has read its setting by now; what the app starts gets the user's own.
    zonvo::give_back_engine_wait_policy();
    // The watcher of a new version's first start is this program too, and needs nothing else.
    if (argc > 1 && std::string_view(argv[1]) == zonvo::kTrialWatchArgument)
        return zonvo::run_trial_watcher(argc, argv);
    // Before anything can start a thread.
    zonvo::install_stop_signals();
    zonvo::set_thread_name("main");
    std::vector<std::string> arguments(argv + 1, argv + argc);
    bool loopback = zonvo::loopback_door_requested(arguments);

    // Windows on the user's X11 display; without one the app runs headless, which is useful only
    // with the loopback door (tests, development).
    static std::unique_ptr<zonvo::ShellBackend> shell;
    if (zonvo::x11_display_available()) {
        auto gtk = std::make_unique<zonvo::GtkShell>();
        gtk->set_launch_arguments(arguments);
        gtk->enable_loopback_door(loopback);
        shell = std::move(gtk);
    } else {
        std::fprintf(stderr, "zonvo: no X display (DISPLAY is not set); running without windows\n");
        auto headless = std::make_unique<zonvo::HeadlessShell>();
        headless->enable_single_instance(arguments);
        headless->enable_loopback_door(loopback);
        shell = std::move(headless);
    }

    zonvo::StartupParts parts;
    parts.shell = shell.get();
    parts.commands = zonvo::command_table();
    parts.build_config = zonvo::build_app_config;
    parts.setup = zonvo::setup_app;
    parts.arguments = arguments;
    parts.second_instance = zonvo::on_second_instance;
    parts.add_services = zonvo::add_updater_service;
    int code = zonvo::run_app(parts);
    if (auto next = zonvo::pending_restart()) {
        auto started = zonvo::restart_as_planned(*next, arguments);
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    return code;
}
