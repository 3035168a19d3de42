#pragma once
// What a program the app starts (a browser for a link, the new version after an update, the
// update's watcher) takes over from it: the signal handling and the environment the user started
// the app with, not what the app set up for itself.
#include <spawn.h>

#include <string>
#include <vector>

namespace zonvo {

// Puts NAME=value into this process's environment for the app's own use, unless the user's
// environment already has NAME (then theirs stands and passes on). A variable set here is left out
// of every child's environment, so each program decides afresh. Call before threads read the
// environment. True when it was set here.
bool set_own_environment_variable(const char* name, const char* value);

// The environment for a program the app starts: this process's, less what the app set for itself.
struct ChildEnvironment {
    std::vector<std::string> entries;  // "NAME=value"
    std::vector<char*> pointers;
    // For execve and posix_spawn: the entries, null-terminated; valid while `entries` is unchanged.
    char** envp();
};
ChildEnvironment child_environment();

// For posix_spawn: the child starts with no signal blocked and the default action for the
// signals the app takes or ignores for itself.
void set_child_signals(posix_spawnattr_t& attributes);

// The same, in this process just before it execs (in a forked child too: async-signal-safe).
void reset_signals_for_exec();

}  // namespace zonvo
