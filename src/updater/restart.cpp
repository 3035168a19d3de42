#include "updater/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/child_process.h"
#include "updater/trial_watcher.h"

namespace zonvo {

namespace {

std::mutex restart_mutex;
std::optional<RestartPlan> restart_plan;

}  // namespace

void request_restart(RestartPlan plan) {
    std::lock_guard g(restart_mutex);
    restart_plan = std::move(plan);
}

std::optional<RestartPlan> pending_restart() {
    std::lock_guard g(restart_mutex);
    return restart_plan;
}

namespace {

// Nothing of this process may live on in the new one: not the instance lock, the doors' sockets
// nor the display connection (its windows would stay on the screen).
void close_on_exec_from_3() {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return;
    int own = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
        int fd = std::atoi(e->d_name);
        if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::closedir(dir);
}

}  // namespace

Status exec_program(const std::filesystem::path& program,
                    const std::vector<std::string>& arguments) {
    std::vector<std::string> owned;
    owned.push_back(program.string());
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    ChildEnvironment environment = child_environment();
    close_on_exec_from_3();
    // The new version takes signals as any program does: with the app's stop signals still blocked
    // it could not be stopped should it hang, and it decides its own settings afresh.
    reset_signals_for_exec();
    ::execve(program.c_str(), argv.data(), environment.envp());
    return fail("Failed to start " + program.string() + ": " + std::strerror(errno));
}

Status restart_as_planned(const RestartPlan& plan, const std::vector<std::string>& arguments) {
    if (plan.trial) {
        close_on_exec_from_3();
        // Without its watcher the trial still ends well at the next start of the version before,
        // which gives up a trial that never confirmed.
        if (auto s = start_trial_watcher(*plan.trial, arguments); !s)
            std::fprintf(stderr, "zonvo: %s\n", s.error().c_str());
    }
    return exec_program(plan.program, arguments);
}

}  // namespace zonvo
