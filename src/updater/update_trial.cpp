#include "updater/update_trial.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <thread>

#include "updater/semantic_version.h"

namespace zonvo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTrialLink = "trial";
constexpr const char* kRolledBackFile = "rolled-back";
constexpr const char* kNoticeFile = "update-notice";
constexpr std::chrono::milliseconds kPollEvery{100};
// How long a stopped version gets to end on its own before it is killed.
constexpr std::chrono::seconds kStopGrace{5};

// A handle on the process that stays valid if its number is reused after it ended; -1 where the
// kernel has none (before 5.3), in which case the number is watched instead.
int open_process(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

bool process_gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    // An ended process whose parent has not collected it yet still has its number.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Waits up to `wait` for the process to end; true when it has.
bool wait_for_end(int pidfd, pid_t pid, std::chrono::milliseconds wait) {
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, static_cast<int>(wait.count()));
        } while (r < 0 && errno == EINTR);
        return r > 0;
    }
    auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (process_gone(pid)) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void send_signal(int pidfd, pid_t pid, int signal_number) {
#ifdef SYS_pidfd_send_signal
    if (pidfd >= 0) {
        ::syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0);
        return;
    }
#endif
    ::kill(pid, signal_number);
}

void stop_process(int pidfd, pid_t pid) {
    if (wait_for_end(pidfd, pid, std::chrono::milliseconds(0))) return;
    send_signal(pidfd, pid, SIGTERM);
    if (wait_for_end(pidfd, pid, kStopGrace)) return;
    send_signal(pidfd, pid, SIGKILL);
    (void)wait_for_end(pidfd, pid, kStopGrace);
}

std::string seconds_text(std::chrono::milliseconds bound) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound).count();
    if (seconds < 1) seconds = 1;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// The steps of giving up on a trial that did not confirm, once its process no longer runs.
Status give_up(const InstallLayout& layout, const std::string& version, const std::string& running,
               std::string reason) {
    Status outcome = ok();
    auto keep = [&outcome](Status s) {
        if (!s && outcome) outcome = std::move(s);
    };
    if (trial_version(layout) == version) keep(end_trial(layout));
    // It may have confirmed in the very moment it was given up on.
    if (current_version(layout) == version && is_version_name(running))
        keep(switch_current(layout, running, true));
    keep(record_rolled_back(layout, version));
    keep(write_update_notice(layout, UpdateNotice{version, running, std::move(reason)}));
    return outcome;
}

}  // namespace

Status begin_trial(const InstallLayout& layout, std::string_view version) {
    if (!fs::is_directory(layout.version_dir(version)))
        return fail("Cannot start version " + std::string(version) + ": it is not installed");
    return point_link(layout, kTrialLink, version);
}

std::optional<std::string> trial_version(const InstallLayout& layout) {
    return linked_version(layout, kTrialLink);
}

Status end_trial(const InstallLayout& layout) {
    std::error_code ec;
    fs::remove(layout.root / kTrialLink, ec);
    if (ec)
        return fail("Failed to remove " + (layout.root / kTrialLink).string() + ": " +
                    ec.message());
    return ok();
}

TrialEnd watch_trial(const TrialWatch& watch) {
    int pidfd = open_process(watch.pid);
    const auto deadline = std::chrono::steady_clock::now() + watch.bound;
    auto confirmed = [&] { return current_version(watch.layout) == watch.version; };
    TrialEnd end = TrialEnd::TimedOut;
    for (;;) {
        if (confirmed()) {
            end = TrialEnd::Confirmed;
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) break;
        if (wait_for_end(pidfd, watch.pid, std::min(left, kPollEvery))) {
            end = confirmed() ? TrialEnd::Confirmed : TrialEnd::Ended;
            break;
        }
    }
    if (end != TrialEnd::Confirmed) {
        // From here on it can no longer confirm; then it is made to end, so nothing runs the
        // given-up version while the one before starts.
        if (trial_version(watch.layout) == watch.version) (void)end_trial(watch.layout);
        stop_process(pidfd, watch.pid);
        std::string reason = end == TrialEnd::Ended ? "It ended before it had finished starting."
                                                    : "It had not finished starting after " +
                                                          seconds_text(watch.bound) + ".";
        (void)give_up(watch.layout, watch.version, watch.previous, std::move(reason));
    }
    if (pidfd >= 0) ::close(pidfd);
    return end;
}

Result<TrialAtStart> settle_trial_at_start(const InstallLayout& layout,
                                           std::string_view own_version) {
    auto trial = trial_version(layout);
    if (!trial) return TrialAtStart::None;
    if (*trial == own_version) {
        if (current_version(layout) != own_version) {
            if (auto s = switch_current(layout, own_version); !s) return fail(s.error());
        }
        if (auto s = end_trial(layout); !s) return fail(s.error());
        return TrialAtStart::Confirmed;
    }
    if (current_version(layout) == *trial) {
        // It had confirmed; only the link was left.
        if (auto s = end_trial(layout); !s) return fail(s.error());
        return TrialAtStart::None;
    }
    // This version runs as the one instance, so the other can no longer confirm: its watcher
    // ended before it did (the session ended, say).
    if (auto s = give_up(layout, *trial, std::string(own_version), "It did not finish starting.");
        !s)
        return fail(s.error());
    return TrialAtStart::GaveUp;
}

std::optional<std::string> rolled_back_version(const InstallLayout& layout) {
    std::ifstream in(layout.root / kRolledBackFile);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!parse_semantic_version(line)) return std::nullopt;
    return line;
}

Status record_rolled_back(const InstallLayout& layout, std::string_view version) {
    return replace_root_file(layout, kRolledBackFile, std::string(version) + "\n");
}

void to_json(Json& json, const UpdateNotice& notice) {
    json = Json::object();
    json["version"] = notice.version;
    json["running"] = notice.running;
    json["reason"] = notice.reason;
}

std::optional<UpdateNotice> read_update_notice(const InstallLayout& layout) {
    std::ifstream in(layout.root / kNoticeFile);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto json = parse_json_strict(text);
    if (!json || !json->is_object()) return std::nullopt;
    auto field = [&](const char* key) {
        auto it = json->find(key);
        return it != json->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    UpdateNotice notice{field("version"), field("running"), field("reason")};
    if (notice.version.empty()) return std::nullopt;
    return notice;
}

Status write_update_notice(const InstallLayout& layout, const UpdateNotice& notice) {
    Json json = notice;
    return replace_root_file(layout, kNoticeFile, json.dump() + "\n");
}

Status dismiss_update_notice(const InstallLayout& layout) {
    std::error_code ec;
    fs::remove(layout.root / kNoticeFile, ec);
    if (ec) return fail("Failed to dismiss the update notice: " + ec.message());
    return ok();
}

}  // namespace zonvo
