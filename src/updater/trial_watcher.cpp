/*
 * Hands a trial over to a separate process by way of its command line, and runs that process's
 * side of it. The starting side writes the watch out as arguments and launches the watcher through
 * two forks; the watcher parses them back, waits for the outcome and, unless the trial was
 * confirmed, replaces itself with the current program. Writer and parser agree by position alone,
 * so a change to one needs the same change in the other.
 */
#include "updater/trial_watcher.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "core/child_process.h"
#include "updater/restart.h"

namespace zonvo {

namespace fs = std::filesystem;

namespace {

// The whole text must be the number: "", " 12" and "12x" all fail. `out` may have been changed
// even then, as "12x" leaves 12 in it.
template <typename Number>
bool read_number(const std::string& text, Number& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// The "--" is written even when no program arguments follow, so the list has at least seven
// elements and the program's own arguments start at index 7.
std::vector<std::string> trial_watch_arguments(const TrialWatch& watch,
                                               const std::vector<std::string>& program_arguments) {
    std::vector<std::string> out{kTrialWatchArgument,
                                 std::to_string(watch.pid),
                                 watch.layout.root.string(),
                                 watch.version,
                                 watch.previous,
                                 std::to_string(watch.bound.count()),
                                 "--"};
    out.insert(out.end(), program_arguments.begin(), program_arguments.end());
    return out;
}

// Expects the list without the program's name, so that the flag is at index 0.
Result<TrialWatchRequest> parse_trial_watch_arguments(const std::vector<std::string>& a) {
    if (a.size() < 7 || a[0] != kTrialWatchArgument || a[6] != "--")
        return fail("usage: zonvo " + std::string(kTrialWatchArgument) +
                    " <pid> <root> <version> <previous> <bound ms> -- <arguments>");
    TrialWatchRequest r;
    long long bound = 0;
    // Zero and negative ids stand for groups of processes in calls such as kill, and 1 is the init
    // process; none of them can be a trial.
    if (!read_number(a[1], r.watch.pid) || r.watch.pid <= 1)
        return fail("Invalid process id \"" + a[1] + "\"");
    if (!read_number(a[5], bound) || bound <= 0) return fail("Invalid time \"" + a[5] + "\"");
    r.watch.layout.root = a[2];
    r.watch.version = a[3];
    r.watch.previous = a[4];
    r.watch.bound = std::chrono::milliseconds(bound);
    if (!is_version_name(r.watch.version) || !is_version_name(r.watch.previous))
        return fail("Invalid versions \"" + a[3] + "\" and \"" + a[4] + "\"");
    r.program_arguments.assign(a.begin() + 7, a.end());
    return r;
}

Status start_trial_watcher(const TrialWatch& watch,
                           const std::vector<std::string>& program_arguments) {
    std::error_code ec;
    // The link names the running file itself, whatever argv[0] or the working directory says.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("Cannot watch the new version: the program's own path is unknown");
    std::vector<std::string> owned{self.string()};
    auto rest = trial_watch_arguments(watch, program_arguments);
    owned.insert(owned.end(), rest.begin(), rest.end());
    // execve wants mutable, null-terminated pointers. They point into the strings of `owned`,
    // which must not be changed or resized from here on.
    std::vector<char*> argv;
    for (auto& s : owned) argv.push_back(s.data());
    argv.push_back(nullptr);
    // Built before the fork because it may allocate: another thread could hold the allocator's
    // lock at that moment, and the copy would wait for it forever.
    ChildEnvironment environment = child_environment();
    char** envp = environment.envp();

    // Between fork and exec only what is safe in a copy of a process with threads.
    pid_t child = ::fork();
    if (child < 0)
        return fail(std::string("Cannot watch the new version: ") + std::strerror(errno));
    if (child == 0) {
        // The second fork detaches the watcher: the process in between exits at once, so the
        // system gives the watcher a new parent and only the short-lived one is collected below.
        pid_t watcher = ::fork();
        if (watcher == 0) {
            // This process blocks the stop signals for its loop; the watcher takes them plainly.
            reset_signals_for_exec();
            ::execve(argv[0], argv.data(), envp);
            ::_exit(127);
        }
        ::_exit(watcher < 0 ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The exit code tells whether the second fork worked. A failed execve ends the watcher with
    // 127, which is not seen here.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("Cannot watch the new version: its watcher did not start");
    return ok();
}

// Exit codes: 0 when the trial was confirmed, 2 for unusable arguments, 1 when the earlier version
// could not be started.
int run_trial_watcher(int argc, char** argv) {
    auto request = parse_trial_watch_arguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!request) {
        std::fprintf(stderr, "zonvo: %s\n", request.error().c_str());
        return 2;
    }
    const TrialWatch& watch = request->watch;
    TrialEnd end = watch_trial(watch);
    if (end == TrialEnd::Confirmed) return 0;
    std::fprintf(stderr, "zonvo: version %s %s; starting the version before it again\n",
                 watch.version.c_str(),
                 end == TrialEnd::Ended ? "ended before it had finished starting"
                                        : "did not finish starting in time");
    // The program's path is asked for only after the trial has ended. A successful exec does not
    // come back, so reaching the next line means that `started` holds an error.
    auto started = exec_program(watch.layout.current_program(), request->program_arguments);
    std::fprintf(stderr, "zonvo: %s\n", started.error().c_str());
    return 1;
}

}  // namespace zonvo
