#include "app/engine_wait_policy.h"

#include <cstdlib>
#include <string_view>

namespace zonvo {

namespace {

bool policy_added = false;

constexpr std::string_view kName = "OMP_WAIT_POLICY=";

// The C library's own view of the environment is not set up yet at this point; the program's
// environment block is.
void add_engine_wait_policy(int, char**, char** envp) {
    for (char** e = envp; e && *e; ++e) {
        if (std::string_view(*e).starts_with(kName)) return;  // the user's own choice stands
    }
    policy_added = ::setenv("OMP_WAIT_POLICY", "passive", 1) == 0;
}

// Runs before the initialisation of every shared library, the OpenMP runtime's among them.
[[gnu::section(".preinit_array"), gnu::used]] void (*const run_before_libraries)(int, char**, char**) =
    &add_engine_wait_policy;

}  // namespace

void give_back_engine_wait_policy() {
    if (policy_added) ::unsetenv("OMP_WAIT_POLICY");
    policy_added = false;
}

}  // namespace zonvo
