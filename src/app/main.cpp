#include <string>
#include <vector>

#include "app/app_configuration.h"
#include "app/command_table.h"
#include "app/run_app.h"
#include "app/setup.h"
#include "core/thread_name.h"
#include "shell/headless_shell.h"
#include "shell/loopback_door.h"

int main(int argc, char** argv) {
    zonvo::set_thread_name("main");
    std::vector<std::string> arguments(argv + 1, argv + argc);
    static zonvo::HeadlessShell shell;
    shell.enable_single_instance(arguments);
    shell.enable_loopback_door(zonvo::loopback_door_requested(arguments));
    zonvo::StartupParts parts;
    parts.shell = &shell;
    parts.commands = zonvo::command_table();
    parts.build_config = zonvo::build_app_config;
    parts.setup = zonvo::setup_app;
    parts.arguments = arguments;
    parts.second_instance = zonvo::on_second_instance;
    return zonvo::run_app(parts);
}
