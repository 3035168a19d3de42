#include "platform/url_launcher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/child_process.h"
#include "core/logging.h"

namespace zonvo {

Status open_url_with_desktop(const std::string& url) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The browser gets standard input, output and error, and nothing else of ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The browser takes signals as any program does, whatever the app set up for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    set_child_signals(attributes);
    ChildEnvironment environment = child_environment();
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "xdg-open", &actions, &attributes, argv, environment.envp());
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
