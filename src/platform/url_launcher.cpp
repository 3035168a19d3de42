#include "platform/url_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/logging.h"

extern char** environ;

namespace zonvo {

Status open_url_with_desktop(const std::string& url) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The browser gets standard input, output and error, and nothing else of ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The app keeps its stop signals blocked for its own loop; the browser must not inherit that,
    // or it would ignore the desktop's requests to quit for as long as it runs.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &stops);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "xdg-open", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return fail(std::string("xdg-open: ") + std::strerror(rc));
    // xdg-open may run as long as the browser it starts; it is reaped off the main thread.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            log_warn("zonvo_lib", "xdg-open reported a failure",
                     {log_display("status", WIFEXITED(status) ? WEXITSTATUS(status) : -1)});
        }
    }).detach();
    return ok();
}

}  // namespace zonvo
