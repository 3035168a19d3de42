#include <string>
#include <vector>

#include "app/app_configuration.h"
#include "app/command_table.h"
#include "app/run_app.h"
#include "app/setup.h"
#include "core/thread_name.h"
#include "shell/headless_shell.h"

int main(int argc, char** argv) {
    zonvo::set_thread_name("main");
    static zonvo::HeadlessShell shell;
    zonvo::StartupParts parts;
    parts.shell = &shell;
    parts.commands = zonvo::command_table();
    parts.build_config = zonvo::build_app_config;
    parts.setup = zonvo::setup_app;
    parts.arguments.assign(argv + 1, argv + argc);
    return zonvo::run_app(parts);
}
