#include "transcription/engine_runtime.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace zonvo {

namespace {

// Set for the second start; the saved values are what the user had (absent when unset).
constexpr const char* kRestarted = "ZONVO_ENGINE_RUNTIME";
constexpr const char* kSavedTunables = "ZONVO_ENGINE_RUNTIME_TUNABLES";
constexpr const char* kSavedWaitPolicy = "ZONVO_ENGINE_RUNTIME_OMP_WAIT_POLICY";

void restore(const char* name, const char* saved_name) {
    if (const char* saved = std::getenv(saved_name)) {
        ::setenv(name, saved, 1);
        ::unsetenv(saved_name);
    } else {
        ::unsetenv(name);
    }
}

void give_back_environment() {
    restore("GLIBC_TUNABLES", kSavedTunables);
    restore("OMP_WAIT_POLICY", kSavedWaitPolicy);
    ::unsetenv(kRestarted);
}

}  // namespace

void restart_with_engine_runtime(char** argv) {
    if (std::getenv(kRestarted)) {
        give_back_environment();
        return;
    }
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !argv || !argv[0]) return;

    std::string tunables = kEngineMallocTunables;
    if (const char* user = std::getenv("GLIBC_TUNABLES"); user && *user) {
        ::setenv(kSavedTunables, user, 1);
        // The user's own come last, so theirs win where both name one.
        tunables += ":";
        tunables += user;
    }
    if (const char* policy = std::getenv("OMP_WAIT_POLICY")) {
        ::setenv(kSavedWaitPolicy, policy, 1);
    } else {
        ::setenv("OMP_WAIT_POLICY", "passive", 1);
    }
    ::setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
    ::setenv(kRestarted, "1", 1);
    ::execv(self.c_str(), argv);
    // Still here: run as started, with the environment as it was.
    give_back_environment();
}

}  // namespace zonvo
