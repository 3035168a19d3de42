#pragma once
// Benchmarks that need a display or a keyring start themselves again under the test wrappers, so
// they run the same whoever starts them. Each user defines ZONVO_SOURCE_DIR.
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace zonvo::bench {

// True when the program already runs under the wrappers (scripts of tests/support, outermost
// first); otherwise starts itself again under them and returns false only if that failed.
inline bool under_test_wrappers(int argc, char** argv, std::initializer_list<const char*> scripts) {
    if (std::getenv("ZONVO_BENCH_WRAPPED")) return true;
    setenv("ZONVO_BENCH_WRAPPED", "1", 1);
    std::vector<std::string> paths;
    for (const char* script : scripts)
        paths.push_back(std::string(ZONVO_SOURCE_DIR) + "/tests/support/" + script);
    std::vector<char*> args;
    for (auto& path : paths) args.push_back(path.data());
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(args[0], args.data());
    return false;
}

}  // namespace zonvo::bench
