#pragma once
// A program the test starts and ends: its output goes to a log file, the environment is the test's
// own plus a few settings, and it is stopped with SIGTERM (SIGKILL when it lingers).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zonvo::testing {

class ChildProcess {
public:
    // Standard output goes to `log`, and so does standard error unless `error_log` names another file.
    ChildProcess(std::vector<std::string> argv, const std::filesystem::path& log,
                 const std::map<std::string, std::string>& extra_env = {},
                 const std::filesystem::path& error_log = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool running();
    // The exit status, or -1 when it was killed by a signal; stops it first.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Runs a program to its end; its exit status (-1 when it could not run).
int run_quietly(const std::vector<std::string>& argv);

}  // namespace zonvo::testing
