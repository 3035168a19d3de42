#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/json.h"
#include "core/logging.h"
#include "core/thread_name.h"

namespace zonvo {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxMessage = 64 * 1024;

std::string errno_text() { return std::strerror(errno); }

bool peer_is_us(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == getuid();
}

using Clock = std::chrono::steady_clock;

// How long a later launch gives the running instance to take its arguments. The instance answers
// from a thread of its own, whatever its windows are doing; one that does not answer in this time
// is stopped or stuck.
constexpr std::chrono::seconds kHandOverTime{5};

int millis_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until the descriptor is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, millis_left(deadline));
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

// Reads until a line feed, the size limit or the deadline.
std::optional<std::string> read_line(int fd, Clock::time_point deadline) {
    std::string data;
    char buf[4096];
    while (data.size() < kMaxMessage) {
        if (!wait_ready(fd, POLLIN, deadline)) return std::nullopt;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return std::nullopt;
        data.append(buf, static_cast<std::size_t>(n));
        if (auto nl = data.find('\n'); nl != std::string::npos) return data.substr(0, nl);
    }
    return std::nullopt;
}

bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (!wait_ready(fd, POLLOUT, deadline)) return false;
            continue;
        }
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

Result<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof addr.sun_path) return fail("Single instance: socket path too long: " + path.string());
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    return addr;
}

// Connects and hands over the launch; true when the running instance answered by the deadline.
// Nothing here blocks past it: a stopped instance leaves connections waiting in its queue, and
// once the queue is full a blocking connect would wait for good.
Result<bool> notify_running(const fs::path& path, const std::vector<std::string>& args,
                            Clock::time_point deadline) {
    auto addr = socket_address(path);
    if (!addr) return fail(addr.error());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail("Single instance: " + errno_text());
    if (connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0) {
        close(fd);
        return false;
    }
    if (!peer_is_us(fd)) {
        close(fd);
        return fail("Single instance: the socket " + path.string() + " belongs to another user");
    }
    std::error_code ec;
    Json message = Json::object();
    message["args"] = args;
    message["cwd"] = fs::current_path(ec).string();
    bool answered = write_all(fd, to_json_text(message) + "\n", deadline) &&
                    read_line(fd, deadline).value_or("") == "ok";
    close(fd);
    return answered;
}

}  // namespace

Result<fs::path> runtime_dir() {
    if (const char* env = std::getenv("XDG_RUNTIME_DIR"); env && *env) {
        std::error_code ec;
        if (fs::is_directory(env, ec)) return fs::path(env);
    }
    fs::path dir = fs::path("/tmp") / ("zonvo-runtime-" + std::to_string(getuid()));
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail("Failed to create runtime folder: " + errno_text());
    }
    struct stat st{};
    // Someone else's folder, a link, or one others can enter would let them reach our sockets.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        return fail("Failed to use runtime folder: " + dir.string() + " is not a private folder of this user");
    }
    return dir;
}

SingleInstance::~SingleInstance() { stop(); }

Result<InstanceRole> SingleInstance::acquire(std::string_view app_id, const std::vector<std::string>& args,
                                             SecondInstanceHandler on_second) {
    auto dir = runtime_dir();
    if (!dir) return fail(dir.error());
    fs::path lock_path = *dir / (std::string(app_id) + ".lock");
    socket_path_ = *dir / (std::string(app_id) + ".sock");

    lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0) return fail("Single instance: cannot open " + lock_path.string() + ": " + errno_text());
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        close(lock_fd_);
        lock_fd_ = -1;
        if (errno != EWOULDBLOCK) return fail("Single instance: cannot lock " + lock_path.string() + ": " + errno_text());
        // The running instance may still be starting and not yet listening.
        const auto deadline = Clock::now() + kHandOverTime;
        for (;;) {
            auto told = notify_running(socket_path_, args, deadline);
            if (!told) return fail(told.error());
            if (*told) return InstanceRole::Secondary;
            if (Clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Never a second instance over the same data: the user has to end the one that holds it.
        return fail("Zonvo is already running but is not answering (it holds " +
                    lock_path.string() +
                    "); it may be stopped or stuck. End it, then start Zonvo again.");
    }

    auto addr = socket_address(socket_path_);
    if (!addr) return fail(addr.error());
    unlink(socket_path_.c_str());  // left by an instance that ended without cleaning up; we hold the lock
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return fail("Single instance: " + errno_text());
    mode_t old = umask(0077);
    int bound = bind(listen_fd_, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr);
    umask(old);
    if (bound != 0 || listen(listen_fd_, 8) != 0) {
        return fail("Single instance: cannot listen on " + socket_path_.string() + ": " + errno_text());
    }
    if (pipe2(wake_, O_CLOEXEC) != 0) return fail("Single instance: " + errno_text());
    on_second_ = std::move(on_second);
    thread_ = std::thread([this] { serve(); });
    return InstanceRole::Primary;
}

void SingleInstance::serve() {
    set_thread_name("single-instance");
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int r = poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (!peer_is_us(fd)) {
            log_warn("zonvo_lib", "Refused a second-instance connection from another user");
            close(fd);
            continue;
        }
        auto line = read_line(fd, Clock::now() + std::chrono::seconds(2));
        std::vector<std::string> args;
        std::string cwd;
        if (line) {
            if (auto m = parse_json_strict(*line); m && m->is_object()) {
                if (auto a = m->find("args"); a != m->end() && a->is_array()) {
                    for (const auto& v : *a) {
                        if (v.is_string()) args.push_back(v.get<std::string>());
                    }
                }
                if (auto c = m->find("cwd"); c != m->end() && c->is_string()) cwd = c->get<std::string>();
            }
            if (on_second_) on_second_(std::move(args), std::move(cwd));
            write_all(fd, "ok\n", Clock::now() + std::chrono::seconds(2));
        }
        close(fd);
    }
}

void SingleInstance::stop() {
    if (thread_.joinable()) {
        char b = 1;
        [[maybe_unused]] auto n = write(wake_[1], &b, 1);
        thread_.join();
    }
    for (int* fd : {&wake_[0], &wake_[1], &listen_fd_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    if (lock_fd_ >= 0) {
        unlink(socket_path_.c_str());
        close(lock_fd_);
        lock_fd_ = -1;
    }
}

}  // namespace zonvo
