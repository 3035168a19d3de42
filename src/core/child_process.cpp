#include "core/child_process.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

extern char** environ;

namespace zonvo {

namespace {

std::mutex own_mutex;
std::vector<std::string> own_variables;

// SIGINT and SIGTERM the app blocks and takes through its loop; SIGPIPE GLib's D-Bus connection
// ignores for the whole process. A child that kept either state would not end when asked to, or
// would run on writing into a closed pipe.
constexpr int kAppSignals[] = {SIGINT, SIGTERM, SIGPIPE};

}  // namespace

bool set_own_environment_variable(const char* name, const char* value) {
    if (std::getenv(name)) return false;
    if (::setenv(name, value, 1) != 0) return false;
    std::lock_guard g(own_mutex);
    own_variables.emplace_back(name);
    return true;
}

char** ChildEnvironment::envp() {
    pointers.clear();
    for (auto& e : entries) pointers.push_back(e.data());
    pointers.push_back(nullptr);
    return pointers.data();
}

ChildEnvironment child_environment() {
    ChildEnvironment env;
    std::lock_guard g(own_mutex);
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        if (std::ranges::find(own_variables, name) != own_variables.end()) continue;
        env.entries.emplace_back(entry);
    }
    return env;
}

void set_child_signals(posix_spawnattr_t& attributes) {
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : kAppSignals) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = 0;
    posix_spawnattr_getflags(&attributes, &flags);
    posix_spawnattr_setflags(
        &attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

void reset_signals_for_exec() {
    // A caught signal gets its default action from the exec itself; an ignored one would stay
    // ignored. A stop signal still pending is taken by the app's handler once unblocked, so it
    // cannot end the process before the exec.
    for (int s : kAppSignals) {
        struct sigaction current {};
        if (::sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            struct sigaction plain {};
            plain.sa_handler = SIG_DFL;
            sigemptyset(&plain.sa_mask);
            ::sigaction(s, &plain, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace zonvo
