#pragma once
// The shell's updater service as pages call it:
//   "plugin:updater|check"                 -> null, or the update held for the calling window:
//                                             {"rid", "currentVersion", "version", "date", "body",
//                                             "rawJson"}
//   "plugin:updater|download"              {rid, onEvent} -> the rid of the verified package
//   "plugin:updater|install"               {updateRid, bytesRid} -> installs, then the program
//                                             restarts as the new version, on trial
//   "plugin:updater|download_and_install"  {rid, onEvent} -> both
// Progress goes to the onEvent channel: {"event":"Started","data":{"contentLength":n|null}}, one
// {"event":"Progress","data":{"chunkLength":n}} per piece received, then {"event":"Finished"}.
// The network work runs on the async runtime; nothing blocks the loop, and it ends when the
// program quits. A version the installation went back from is not offered again until a newer one
// appears. In privacy mode a build with a feed refuses "check" with kUpdatesPausedForPrivacy and
// asks nothing; a build without one refuses it as always.
#include <functional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/app_config.h"
#include "core/app_ending.h"
#include "shell/plugin_group.h"
#include "shell/shell_backend.h"
#include "updater/install_layout.h"
#include "updater/restart.h"
#include "updater/updater_settings.h"

namespace zonvo {

struct UpdaterService {
    UpdaterSettings settings;
    std::string current_version;
    // Where updates are installed: the running program's own installation.
    std::function<Result<InstallLayout>()> layout = own_install_layout;
    // Called after a new version was installed on trial: by default the program ends and main
    // starts the new version in its place, with its watcher.
    std::function<void(const RestartPlan&)> restart;
    // False once network work should end: by default when the program is quitting.
    std::function<bool()> keep_going = [] { return !app_ending(); };
};

inline constexpr std::string_view kUpdatesPausedForPrivacy =
    "Update checks are paused while Privacy Mode is on";

PluginGroup updater_plugin_group(App& app, UpdaterService service);

// Adds the updater to the shell with the configuration's "updater" settings and version.
void add_updater_service(App& app, const AppConfig& config, ShellBackend& shell);

}  // namespace zonvo
