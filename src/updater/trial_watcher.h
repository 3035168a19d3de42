#pragma once
// The watcher of a trial (updater/update_trial.h) is this program started again, by the version
// that installs the update, as a process of its own:
//   zonvo --watch-update-trial <pid> <root> <version> <previous> <bound ms> -- <the program's
//   arguments>
// It waits for the trial's outcome; when the new version did not confirm, it starts the version
// `current` names (the one before) with the program's arguments in its own place.
#include <string>
#include <vector>

#include "core/result.h"
#include "updater/update_trial.h"

namespace zonvo {

inline constexpr const char* kTrialWatchArgument = "--watch-update-trial";

// The watcher's command line after the program's name.
std::vector<std::string> trial_watch_arguments(const TrialWatch& watch,
                                               const std::vector<std::string>& program_arguments);
struct TrialWatchRequest {
    TrialWatch watch;
    std::vector<std::string> program_arguments;
};
Result<TrialWatchRequest> parse_trial_watch_arguments(const std::vector<std::string>& arguments);

// Starts the watcher from this program's own file, detached: it is nobody's child to collect, it
// keeps none of this process's descriptors and takes stop signals as any process does.
Status start_trial_watcher(const TrialWatch& watch,
                           const std::vector<std::string>& program_arguments);

// main's part when started with kTrialWatchArgument (argv[1]): the exit code, or never returns
// when it starts the version before.
int run_trial_watcher(int argc, char** argv);

}  // namespace zonvo
