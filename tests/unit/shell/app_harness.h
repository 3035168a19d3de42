#pragma once
// The app as start-up builds it, over the headless shell, with the real window records.
#include <fstream>

#include "app/app_configuration.h"
#include "app/command_table.h"
#include "app/database_setup.h"
#include "core/dispatcher.h"
#include "core/folders.h"
#include "core/runtime.h"
#include "core/settings_store.h"
#include "shell/headless_shell.h"
#include "temp_home.h"

namespace zonvo::testing {

class AppHarness {
public:
    AppHarness() {
        app.runtime = &runtime;
        app.settings = &settings;
        (void)app.manage(std::make_unique<AppState>());
        auto built = shell.build(app, build_app_config(), [this](CommandRequest r) {
            return dispatch_command(app, command_table(), std::move(r));
        });
        if (!built) throw std::runtime_error(built.error());
        shell.create_windows();
    }
    // The set-up's database work ends before the app it works for.
    ~AppHarness() { stop_database_setup(); }

    // Runs a command as the front-end would and returns the reply's JSON text ("!" + text on failure).
    std::string command(const std::string& name, const std::string& args = "{}") {
        CommandRequest r;
        r.command = name;
        r.args = *parse_args_json(args);
        r.window = "main";
        std::string out = "<no reply>";
        r.reply = [&](CommandReply reply) { out = reply.ok ? reply.json : "!" + reply.json; };
        if (!dispatch_command(app, command_table(), std::move(r))) return "<not found>";
        return out;
    }

    void write_settings(const std::string& json) {
        auto dir = app_data_dir();
        std::filesystem::create_directories(*dir);
        std::ofstream(*dir / "settings.json") << json;
    }

    TempHome home;
    AsyncRuntime runtime{2};
    SettingsService settings{&runtime};
    HeadlessShell shell;
    App app;
};

}  // namespace zonvo::testing
