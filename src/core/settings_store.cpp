/*
 * Keeps a JSON object in memory under a mutex and writes it to disk as a whole. Setting or
 * removing a key changes the memory copy and restarts a timer; when that fires, or on an explicit
 * save, a snapshot is taken under the mutex and written after its release, so readers do not wait
 * for the disk. The generation counter retires outdated timers, and the revision counter keeps an
 * older snapshot from replacing a newer file. Opening a store first clears temporary files left by
 * dead processes, then loads the file.
 */
#include "core/settings_store.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/folders.h"
#include "core/logging.h"
#include "core/runtime.h"

namespace zonvo {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "zonvo_lib::settings";

std::string utc_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

// When the rename fails, the file stays where it was and the log entry carries an empty moved_to.
void set_aside(const fs::path& file, const std::string& why) {
    fs::path aside = file;
    aside += ".corrupt-" + utc_stamp();
    std::error_code ec;
    fs::rename(file, aside, ec);
    log_warn(kTarget, "Settings file could not be read; it was set aside and settings start empty",
             {log_text("path", file.string()), log_text("moved_to", ec ? std::string() : aside.string()),
              log_text("error", why)});
}

}  // namespace

constexpr std::string_view kTemporaryInfix = ".tmp-";

Status write_file_atomically(const fs::path& target, std::string_view bytes) {
    auto tmp = target;
    // The same folder keeps the rename within one file system, where it replaces the target in one
    // step. The process id keeps two processes apart: process 4321 writes
    // "settings.json.tmp-4321".
    tmp += std::string(kTemporaryInfix) + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail("Failed to write " + target.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    // write() may take fewer bytes than offered. If it takes 6 of 10, the next round offers the
    // remaining 4 from offset 6.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Kept at once, because close and unlink may overwrite errno before the message is
            // built.
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail("Failed to write " + target.string() + ": " + std::strerror(err));
        }
        done += static_cast<std::size_t>(n);
    }
    // The bytes must be on disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail("Failed to write " + target.string() + ": " + std::strerror(err));
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail("Failed to write " + target.string() + ": " + std::strerror(err));
    }
    // Flushing the folder makes the rename itself survive a crash. The new content is already in
    // place by now, so a failure here does not fail the save.
    int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return ok();
}

void remove_stale_temporaries(const fs::path& target) {
    const std::string prefix = target.filename().string() + std::string(kTemporaryInfix);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(target.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const std::string digits = name.substr(prefix.size());
        // At most nine digits keeps the number within the range of pid_t. "settings.json.tmp-4321"
        // gives 4321, while "settings.json.tmp-old" is left alone.
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // A writer that still runs (this process among them) may be about to rename its file.
        const auto pid = static_cast<pid_t>(std::stol(digits));
        // Signal 0 delivers nothing and only tests whether the process exists. EPERM means it
        // exists but belongs to another user, so its file stays too.
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM) continue;
        std::error_code removed;
        if (entry.is_regular_file(removed) && fs::remove(entry.path(), removed)) {
            log_info(kTarget, "Removed a file left by an interrupted save",
                     {log_text("path", entry.path().string())});
        }
    }
}

SettingsStore::SettingsStore(fs::path file, AsyncRuntime* runtime, std::chrono::milliseconds delay)
    : runtime_(runtime), delay_(delay) {
    shared_->file = std::move(file);
    const auto& path = shared_->file;
    remove_stale_temporaries(path);
    // Without a runtime there is no timer, and changes reach the disk only through save().
    if (runtime_) timer_ = std::make_unique<boost::asio::steady_timer>(runtime_->context());
    std::error_code ec;
    if (!fs::exists(path, ec)) return;
    // A file an earlier version (or another umask) left readable by others is the user's alone.
    if (struct stat st{}; ::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
        (void)::chmod(path.c_str(), st.st_mode & 0600);
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        set_aside(path, std::strerror(errno));
        return;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto parsed = parse_json_strict(buffer.str());
    if (!parsed) {
        set_aside(path, parsed.error());
    } else if (!parsed->is_object()) {
        // Valid JSON such as [1, 2] is set aside as well, since the store looks values up by key.
        set_aside(path, "not a JSON object");
    } else {
        shared_->values = std::move(*parsed);
    }
}

SettingsStore::~SettingsStore() {
    std::lock_guard g(shared_->mutex);
    // Cancelling cannot recall a handler that is already queued; the raised generation makes that
    // one return without writing. A handler that has its snapshot finishes on its own reference to
    // Shared. Changes not yet written are not flushed here.
    ++shared_->generation;
    if (timer_) timer_->cancel();
}

std::optional<Json> SettingsStore::get(std::string_view key) const {
    std::lock_guard g(shared_->mutex);
    auto it = shared_->values.find(key);
    if (it == shared_->values.end()) return std::nullopt;
    // Copied while the lock is held, so later changes to the store do not reach the caller's
    // value.
    return *it;
}

std::optional<std::string> SettingsStore::get_string(std::string_view key) const {
    auto v = get(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> SettingsStore::get_bool(std::string_view key) const {
    auto v = get(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

void SettingsStore::set(std::string_view key, Json value) {
    std::lock_guard g(shared_->mutex);
    shared_->values[std::string(key)] = std::move(value);
    ++shared_->revision;
    arrange_auto_save();
}

void SettingsStore::remove(std::string_view key) {
    std::lock_guard g(shared_->mutex);
    shared_->values.erase(std::string(key));
    // Counts even when the key was absent, so such a call still arranges a save.
    ++shared_->revision;
    arrange_auto_save();
}

void SettingsStore::set_auto_save_pause(std::function<void()> pause) {
    std::lock_guard g(shared_->mutex);
    shared_->auto_save_pause = std::move(pause);
}

// The caller must hold shared_->mutex. Setting a new expiry cancels the earlier wait, whose
// handler then gets an error and returns. With a 100 ms delay, changes at 0 and 60 ms lead to one
// write at about 160 ms.
void SettingsStore::arrange_auto_save() {
    auto generation = ++shared_->generation;
    if (!timer_) return;
    timer_->expires_after(delay_);
    timer_->async_wait([shared = shared_, generation](const boost::system::error_code& ec) {
        if (ec) return;
        Json snapshot;
        std::uint64_t revision = 0;
        std::function<void()> pause;
        {
            std::lock_guard g(shared->mutex);
            if (generation != shared->generation) return;  // a later change or an explicit save took over
            ++shared->generation;
            snapshot = shared->values;
            revision = shared->revision;
            pause = shared->auto_save_pause;
        }
        // Called with the mutex released, so a pause that blocks does not hold up set() or save()
        // on other threads.
        if (pause) pause();
        if (auto saved = shared->write_file(snapshot, revision); !saved) {
            log_warn(kTarget, "Automatic save of the settings failed", {log_text("error", saved.error())});
        }
    });
}

// A failed write does not restart the cancelled timer: the changes stay in memory until the next
// change or save.
Status SettingsStore::save() {
    Json snapshot;
    std::uint64_t revision = 0;
    {
        std::lock_guard g(shared_->mutex);
        ++shared_->generation;
        if (timer_) timer_->cancel();
        snapshot = shared_->values;
        revision = shared_->revision;
    }
    return shared_->write_file(snapshot, revision);
}

// Suppose an automatic save copies revision 4 and save() then writes revision 5 first: the late
// writer finds 4 < 5 and reports success without touching the file. An equal revision is written
// again, so an explicit save recreates a file that has been deleted.
Status SettingsStore::Shared::write_file(const Json& document, std::uint64_t at_revision) {
    std::lock_guard g(save_mutex);
    // The file already holds this state or a later one, which includes every change of this copy.
    if (at_revision < written_revision) return ok();
    if (auto dir = ensure_private_dir(file.parent_path()); !dir) {
        return fail("Failed to write " + file.string() + ": " + dir.error());
    }
    auto written = write_file_atomically(file, to_pretty_json_text(document));
    // Recorded only on success; otherwise a failed newer write would make an older waiting copy be
    // skipped with nothing newer on disk.
    if (written) written_revision = at_revision;
    return written;
}

Result<std::shared_ptr<SettingsStore>> SettingsService::open(std::string_view file_name) {
    auto dir = app_data_dir();
    if (!dir) return fail(dir.error());
    auto path = *dir / file_name;
    // Held across both the lookup and the construction, so two threads opening the same name get
    // the same store. The map keeps its own reference, so a store lives at least as long as the
    // service.
    std::lock_guard g(mutex_);
    auto& slot = stores_[path];
    if (!slot) slot = std::make_shared<SettingsStore>(path, runtime_);
    return slot;
}

}  // namespace zonvo
