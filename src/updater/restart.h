#pragma once
// Starting the newly installed version: the updater asks for it, the program ends its loop as on
// any exit, and then main replaces the process with the new program: same arguments, the
// environment less what the app set for itself, signals as any program starts with them. Every
// file descriptor past the standard three is closed by the exec, so the new version finds the
// instance lock free and starts as the one instance. A new version starts on trial
// (updater/update_trial.h): main first starts the watcher that puts this version back should the
// new one not start.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "updater/update_trial.h"

namespace zonvo {

struct RestartPlan {
    std::filesystem::path program;
    std::optional<TrialWatch> trial;  // set when `program` is a version on trial
};

void request_restart(RestartPlan plan);
std::optional<RestartPlan> pending_restart();

// Replaces the process with `program`, given `arguments` after its name. Returns only on failure.
Status exec_program(const std::filesystem::path& program,
                    const std::vector<std::string>& arguments);

// Carries out a restart plan: the watcher first, when there is a trial, then the exec. Returns
// only on failure.
Status restart_as_planned(const RestartPlan& plan, const std::vector<std::string>& arguments);

}  // namespace zonvo
