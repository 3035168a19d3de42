/*
 * Turns log events into text lines and passes them through a bounded in-memory queue to one
 * background thread, which appends them to a file per UTC day. A calling thread checks the filter,
 * formats its line and pushes it under a mutex; the file writes happen on the writer thread, and a
 * full queue drops new lines instead of blocking callers. Initialisation has to come first: until
 * it sets the installed flag, events are discarded and flushing returns at once. The filter and
 * the writer pointer are plain globals, published by that flag and only read afterwards.
 */
#include "core/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "core/folders.h"
#include "core/thread_name.h"

namespace zonvo {
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

std::string escape_text(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    out.push_back('"');
    for (unsigned char c : value) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string_view level_text(LogLevel level) {
    switch (level) {
        case LogLevel::Trace: return "TRACE";
        case LogLevel::Debug: return "DEBUG";
        // The leading space pads the name to five characters, so the columns after it line up.
        case LogLevel::Info: return " INFO";
        case LogLevel::Warn: return " WARN";
        case LogLevel::Error: return "ERROR";
    }
    return " INFO";
}

// A level name, or "off" (no level). `known` is false for any other text.
struct ParsedLevel {
    bool known = false;
    std::optional<LogLevel> level;
};

ParsedLevel parse_level(std::string_view text) {
    std::string lower(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7f may have.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "trace") return {true, LogLevel::Trace};
    if (lower == "debug") return {true, LogLevel::Debug};
    if (lower == "info") return {true, LogLevel::Info};
    if (lower == "warn") return {true, LogLevel::Warn};
    if (lower == "error") return {true, LogLevel::Error};
    if (lower == "off") return {true, std::nullopt};
    return {};
}

bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    return std::all_of(t.begin(), t.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.';
    });
}

// Checks structure: the lead byte gives the sequence length and each following byte must have the
// top bits 10. For 0xC3 0xA9, 0xC3 >> 5 is 6, so n is 2, and 0xA9 >> 6 is 2, so the pair passes. A
// sequence cut off by the end of the text fails.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += n;
    }
    return true;
}

// The result is later than t in every case: 23:59 gives the midnight one minute on, and exactly
// 00:00 gives the one 24 hours on.
Clock::time_point next_utc_midnight(Clock::time_point t) {
    auto days = std::chrono::floor<std::chrono::days>(t);
    return days + std::chrono::days(1);
}

// The writer side: a bounded, lossy queue drained by one thread into the daily file.
// Appends to the day's file, which only the user may read whatever the umask (or the mode an
// earlier run left it with).
std::FILE* open_log_file(const std::filesystem::path& path) {
    // The mode applies only when the file is created, and the umask can only take bits away from
    // it; a file that already exists keeps its mode, hence the check that follows.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Acts only if group or others have some permission, then keeps at most the owner's read and
    // write bits: 0644 becomes 0600.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) (void)::fchmod(fd, st.st_mode & 0600);
    std::FILE* file = ::fdopen(fd, "a");
    // fdopen takes over the descriptor only on success, so on failure it must be closed here.
    if (!file) ::close(fd);
    return file;
}

// The mutex guards the queue and both counters. The file and switch_at are set before the thread
// starts and belong to that thread from then on, so it uses them without the lock.
struct Writer {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;
    std::deque<std::string> queue;
    std::uint64_t queued = 0;
    std::uint64_t written = 0;
    std::atomic<std::uint64_t> dropped{0};
    fs::path dir;
    std::FILE* file = nullptr;
    Clock::time_point switch_at;

    void run() {
        set_thread_name("log-writer");
        std::unique_lock l(mutex);
        for (;;) {
            // The predicate covers spurious wakeups and lines pushed while the thread was busy
            // writing, whose notification nobody was waiting for.
            wake.wait(l, [&] { return !queue.empty(); });
            std::deque<std::string> batch;
            // Taking the whole queue at once lets callers push during the slow file writes. The
            // capacity therefore limits the waiting lines, not the batch in hand.
            batch.swap(queue);
            l.unlock();
            auto now = Clock::now();
            // Checked once per batch, by the time of writing: a line stamped just before midnight
            // can land in the next day's file.
            if (now >= switch_at) roll(now);
            for (auto& line : batch) std::fwrite(line.data(), 1, line.size(), file);
            std::fflush(file);
            l.lock();
            // Counted only after the fflush, so that flush() does not return for lines still in
            // the stdio buffer.
            written += batch.size();
            drained.notify_all();
        }
    }

    void roll(Clock::time_point now) {
        auto path = dir / log_file_name(now);
        // The next file is opened before the current one is closed, so a failure leaves a usable
        // file in place.
        std::FILE* next = open_log_file(path);
        if (!next) {
            std::fprintf(stderr, "failed to open the next log file %s\n", path.c_str());
            // Moving the switch time on after a failure keeps the old file for another day,
            // instead of retrying and printing the error with every batch.
            switch_at = next_utc_midnight(now);
            return;
        }
        std::fclose(file);
        file = next;
        switch_at = next_utc_midnight(now);
    }

    void push(std::string line) {
        {
            std::lock_guard g(mutex);
            if (queue.size() >= kLogQueueCapacity) {
                // A dropped line must not raise queued: written would never catch up with it, and
                // flush() would run into its timeout.
                dropped.fetch_add(1);
                return;
            }
            queue.push_back(std::move(line));
            ++queued;
        }
        wake.notify_one();
    }

    void flush() {
        std::unique_lock l(mutex);
        // Lines pushed after this point are not waited for, so steady logging by other threads
        // cannot prolong the wait. With queued at 7 and written at 5, it ends once written reaches
        // 7.
        auto target = queued;
        // The five-second limit keeps a stalled disk from blocking process exit; on timeout the
        // call returns with lines still pending.
        drained.wait_for(l, std::chrono::seconds(5), [&] { return written >= target; });
    }
};

std::atomic<bool> g_installed{false};
std::mutex g_init_mutex;
Writer* g_writer = nullptr;  // never freed: the writer lives as long as the process
LogFilter g_filter;
// The widest thread name seen so far; it only grows, and shorter names are padded to it.
std::atomic<std::size_t> g_thread_width{0};

}  // namespace

LogField log_text(std::string name, std::string_view value) {
    return {std::move(name), escape_text(value)};
}
LogField log_display(std::string name, std::string_view value) {
    return {std::move(name), std::string(value)};
}
LogField log_display(std::string name, long long value) {
    return {std::move(name), std::to_string(value)};
}

// The longest matching target prefix decides, and on equal length the later directive wins because
// of the >=. With "info,zonvo_lib::audio=debug", a target "zonvo_lib::audio::x" matches both the
// empty target and the 16-character one, so Debug applies. No match, or a match set to off,
// disables the event.
bool LogFilter::enabled(LogLevel level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& d : directives) {
        bool matches = d.target.empty() || target.substr(0, d.target.size()) == d.target;
        if (matches && (!best || d.target.size() >= best->target.size())) best = &d;
    }
    if (!best || !best->level) return false;
    return level >= *best->level;
}

LogFilter parse_log_filter(const std::optional<std::string>& value) {
    LogFilter info{{{"", LogLevel::Info}}};
    if (!value || !valid_utf8(*value)) return info;
    LogFilter filter;
    std::string_view rest = *value;
    while (true) {
        auto comma = rest.find(',');
        // Without a further comma, find returns npos and substr takes all the rest. Empty pieces
        // are skipped, so a trailing comma is harmless.
        std::string_view piece = rest.substr(0, comma);
        while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front()))) piece.remove_prefix(1);
        while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back()))) piece.remove_suffix(1);
        if (!piece.empty()) {
            auto eq = piece.find('=');
            if (eq == std::string_view::npos) {
                // Level names are tried first, so a bare "debug" sets the level for every target
                // rather than naming a target.
                if (auto level = parse_level(piece); level.known) {
                    filter.directives.push_back({"", level.level});
                } else if (valid_target(piece)) {
                    // A bare target enables everything of it.
                    filter.directives.push_back({std::string(piece), LogLevel::Trace});
                } else {
                    return info;
                }
            } else {
                auto target = piece.substr(0, eq);
                auto level = parse_level(piece.substr(eq + 1));
                // Blanks are trimmed only around the whole piece: "a = debug" leaves the target "a
                // " with its blank, which is invalid and makes the whole value fall back to info.
                if (!level.known || !valid_target(target)) return info;
                filter.directives.push_back({std::string(target), level.level});
            }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return filter;
}

std::string format_log_line(Clock::time_point time, LogLevel level, std::string_view thread_name,
                            std::size_t thread_name_width, std::uint64_t thread_number,
                            std::string_view target, std::string_view message,
                            const std::vector<LogField>& fields) {
    // Floor rounds towards the past even before 1970, so the microseconds stay between 0 and
    // 999999.
    auto secs = std::chrono::floor<std::chrono::seconds>(time);
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time - secs).count();
    std::time_t tt = Clock::to_time_t(secs);
    std::tm tm{};
    ::gmtime_r(&tt, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<long long>(micros));
    std::string line;
    line.reserve(96 + message.size());
    line += stamp;
    line += ' ';
    line += level_text(level);
    line += ' ';
    if (!thread_name.empty()) {
        // Pads on the left: "main" at width 10 gets six spaces before it.
        if (thread_name.size() < thread_name_width) line.append(thread_name_width - thread_name.size(), ' ');
        line += thread_name;
        line += ' ';
    }
    char id[32];
    std::snprintf(id, sizeof id, "ThreadId(%02llu) ", static_cast<unsigned long long>(thread_number));
    line += id;
    line += target;
    line += ": ";
    // The message and the field values go in as they are; quoting and escaping was done earlier,
    // by log_text.
    line += message;
    for (const auto& f : fields) {
        line += ' ';
        line += f.name;
        line += '=';
        line += f.value;
    }
    line += '\n';
    return line;
}

// Uses UTC, as next_utc_midnight does, so the name changes exactly when the writer switches files.
std::string log_file_name(Clock::time_point time) {
    std::time_t tt = Clock::to_time_t(time);
    std::tm tm{};
    ::gmtime_r(&tt, &tm);
    char name[64];
    std::snprintf(name, sizeof name, "zonvo.log.%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return name;
}

std::vector<LogFileEntry> list_log_files(const fs::path& dir) {
    std::vector<LogFileEntry> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto name = it->path().filename().string();
        if (name.compare(0, 9, "zonvo.log") != 0) continue;
        // A separate error code, so a file that vanishes during the listing is skipped without
        // ending the loop.
        std::error_code tec;
        auto modified = fs::last_write_time(it->path(), tec);
        if (tec) continue;
        out.push_back({it->path(), modified});
    }
    return out;
}

void prune_log_files(const fs::path& dir, std::size_t keep) {
    auto files = list_log_files(dir);
    // Newest first, so the entries from index keep on are the oldest. With 12 files and keep at
    // 10, indexes 10 and 11 are deleted; with 10 or fewer the loop does not run.
    std::stable_sort(files.begin(), files.end(),
                     [](const LogFileEntry& a, const LogFileEntry& b) { return a.modified > b.modified; });
    for (std::size_t i = keep; i < files.size(); ++i) {
        // unlink, not remove: a folder that happens to match stays, as the failure is ignored.
        ::unlink(files[i].path.c_str());
    }
}

bool log_enabled(LogLevel level, std::string_view target) {
    // The acquire load pairs with the release store in init_logging, and the && keeps the filter
    // from being read before it is complete.
    return g_installed.load(std::memory_order_acquire) && g_filter.enabled(level, target);
}

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields) {
    if (!log_enabled(level, target)) return;
    const auto& name = thread_name();
    std::size_t width = g_thread_width.load();
    // A failed exchange reloads width, so the loop ends once the shared value is at least this
    // name's length, whichever thread raised it.
    while (name.size() > width && !g_thread_width.compare_exchange_weak(width, name.size())) {
    }
    // A successful exchange leaves the old value in width: with 4 stored and a 10-character name,
    // width is still 4 here and becomes 10.
    width = std::max(width, name.size());
    g_writer->push(format_log_line(Clock::now(), level, name, width, thread_number(), target, message,
                                   std::vector<LogField>(fields)));
}

void init_logging() {
    std::lock_guard g(g_init_mutex);
    if (g_installed.load()) return;
    thread_number();  // the thread that starts logging (the main thread) is number 1
    auto dir = log_dir();
    // Returns without setting the installed flag, so logging stays off and a later call tries
    // again.
    if (!dir) return;
    // The "Zonvo" folder also holds the key file.
    (void)ensure_private_dir(dir->parent_path());
    (void)ensure_private_dir(*dir);
    // Runs before today's file is opened, so a new file can come on top of the number kept.
    prune_log_files(*dir, kLogFilesKept);

    auto* writer = new Writer();
    writer->dir = *dir;
    auto now = Clock::now();
    auto path = *dir / log_file_name(now);
    writer->file = open_log_file(path);
    if (!writer->file) {
        std::fprintf(stderr, "initializing rolling file appender failed: %s: %s\n", path.c_str(),
                     std::strerror(errno));
        std::_Exit(1);
    }
    writer->switch_at = next_utc_midnight(now);
    try {
        // The file, folder and switch time must be set before this line, as the thread reads them
        // without a lock. It is detached because its loop has no end.
        std::thread(&Writer::run, writer).detach();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed to spawn the log writer thread: %s\n", e.what());
        std::_Exit(1);
    }
    const char* raw = std::getenv(kLogFilterVariable);
    g_filter = parse_log_filter(raw ? std::optional<std::string>(raw) : std::nullopt);
    g_writer = writer;
    // Must come after the filter and g_writer are set: a thread that sees the flag uses both
    // without a lock.
    g_installed.store(true, std::memory_order_release);
    // Lets lines still queued at a normal exit reach the file, since the detached thread ends with
    // the process.
    std::atexit(flush_logging);
}

void flush_logging() {
    if (!g_installed.load(std::memory_order_acquire)) return;
    g_writer->flush();
}

}  // namespace zonvo
