/*
 * Starts programs for the tests with their input from /dev/null and their output in files, and
 * ends them again. A ChildProcess keeps its pid until waitpid has collected the process; then the
 * pid becomes -1 and the status is kept, so a repeated stop returns the same result and never
 * signals a pid the system may have reused.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zonvo::testing {

namespace {

std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        // An inherited variable that the caller also sets is dropped, so the child sees one value
        // for that name.
        if (!extra.contains(name)) env.push_back(entry);
    }
    for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
    return env;
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& out_path,
            const std::vector<std::string>& env, const std::string& err_path = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // The actions run in the order they were added, so descriptor 2 copies the output file already
    // opened as descriptor 1.
    if (err_path.empty())
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // The pointers borrow the callers' strings, which outlive the spawn call; both arrays must end
    // with a null pointer.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so the message is made from rc and not from
    // errno.
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, const std::filesystem::path& log,
                           const std::map<std::string, std::string>& extra_env,
                           const std::filesystem::path& error_log)
    : pid_(spawn(argv, log.string(), environment_with(extra_env), error_log.string())) {}

ChildProcess::~ChildProcess() { stop(); }

// Asking also collects a process that has ended and stores its exit code, or -1 when a signal
// ended it.
bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == 0) return true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return false;
}

// Asks with SIGTERM, then checks every 20 ms during the grace time. A process that outlasts it is
// killed and reported as -1, even if it would have exited with 0 later.
int ChildProcess::stop(std::chrono::milliseconds grace) {
    if (!running()) return status_;
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!running()) return status_;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = -1;
    return status_;
}

// Waits without a time limit; -1 stands for a program that could not be started or was ended by a
// signal.
int run_quietly(const std::vector<std::string>& argv) {
    try {
        pid_t pid = spawn(argv, "/dev/null", environment_with({}));
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace zonvo::testing
