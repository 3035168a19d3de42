#pragma once
// One running instance per user: the first launch holds a lock file and listens on a Unix socket
// in the user's runtime folder; a later launch hands it its arguments and working directory over
// that socket and ends. Both sides check that the peer runs as the same user.
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"

namespace zonvo {

// $XDG_RUNTIME_DIR, or a private folder of our own under /tmp when it is not set.
Result<std::filesystem::path> runtime_dir();

enum class InstanceRole { Primary, Secondary };

using SecondInstanceHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

class SingleInstance {
public:
    SingleInstance() = default;
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Primary: this process now holds the instance and calls `on_second` (on its own listener
    // thread) for every later launch. Secondary: the running instance took our arguments.
    Result<InstanceRole> acquire(std::string_view app_id, const std::vector<std::string>& args,
                                 SecondInstanceHandler on_second);
    void stop();

private:
    void serve();

    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::filesystem::path socket_path_;
    SecondInstanceHandler on_second_;
    std::thread thread_;
};

}  // namespace zonvo
