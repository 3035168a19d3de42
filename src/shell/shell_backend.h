#pragma once
// The desktop shell as start-up sees it: build (services, windows' records), then run the loop.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/app.h"
#include "core/app_config.h"
#include "core/dispatcher.h"
#include "core/result.h"
#include "shell/plugin_group.h"

namespace zonvo {

using SetupStep = std::function<Status(App&)>;
using InvokeHandler = std::function<bool(CommandRequest)>;
// A later launch of the program: its arguments and working directory.
using SecondInstanceStep = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

class ShellBackend {
public:
    virtual ~ShellBackend() = default;
    // Registers the shell's own services into the app handle (events, windows, ...) and takes the
    // configuration. A failure ends start-up.
    virtual Status build(App& app, const AppConfig& config, InvokeHandler invoke) = 0;
    // Runs the message loop on the calling thread: creates the windows, runs the set-up step,
    // then loops until the app asks to exit or the process is told to stop. Returns the exit code.
    virtual int run(App& app, const SetupStep& setup) = 0;
    // Called on the loop's thread when the program is launched again while this one runs.
    void set_second_instance_step(SecondInstanceStep step) { second_instance_ = std::move(step); }
    // A service with commands of its own ("plugin:<group>|..."), handed to the bridge at build.
    void add_plugin_group(std::string group, PluginGroup handler) {
        plugin_groups_.emplace_back(std::move(group), std::move(handler));
    }

protected:
    SecondInstanceStep second_instance_;
    std::vector<std::pair<std::string, PluginGroup>> plugin_groups_;
};

}  // namespace zonvo
