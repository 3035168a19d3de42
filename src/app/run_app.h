#pragma once
#include <functional>
#include <span>

#include "core/app_config.h"
#include "core/dispatcher.h"
#include "shell/shell_backend.h"

namespace zonvo {

struct StartupParts {
    ShellBackend* shell = nullptr;
    std::span<const CommandRow> commands;
    std::function<AppConfig()> build_config;
    SetupStep setup;
    std::vector<std::string> arguments;
    SecondInstanceStep second_instance;
    // Services of the shell that need the configuration (the updater), added before it is built.
    std::function<void(App&, const AppConfig&, ShellBackend&)> add_services;
};

// The program's main body: logging, services, managed state, configuration, then the shell's
// loop. Returns the process exit code: the loop's, or non-zero when the app could not be built.
int run_app(const StartupParts& parts);

// The command handler given to the shell.
bool invoke_handler(App& app, std::span<const CommandRow> commands, CommandRequest request);

}  // namespace zonvo
