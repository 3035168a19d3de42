#pragma once
// Structured logging: level, target (a module path such as "zonvo_lib::commands"), message and
// named fields, one line per event in a daily file written by a background thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zonvo {

enum class LogLevel : std::uint8_t { Trace = 0, Debug, Info, Warn, Error };

struct LogField {
    std::string name;
    std::string value;  // already rendered: texts quoted and escaped, others as they display
};

// A text value: written in double quotes with escapes.
LogField log_text(std::string name, std::string_view value);
// A value written as it displays (numbers, booleans, error texts that are shown bare).
LogField log_display(std::string name, std::string_view value);
LogField log_display(std::string name, long long value);

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields = {});
inline void log_error(std::string_view t, std::string_view m, std::initializer_list<LogField> f = {}) {
    log_event(LogLevel::Error, t, m, f);
}
inline void log_warn(std::string_view t, std::string_view m, std::initializer_list<LogField> f = {}) {
    log_event(LogLevel::Warn, t, m, f);
}
inline void log_info(std::string_view t, std::string_view m, std::initializer_list<LogField> f = {}) {
    log_event(LogLevel::Info, t, m, f);
}
inline void log_debug(std::string_view t, std::string_view m, std::initializer_list<LogField> f = {}) {
    log_event(LogLevel::Debug, t, m, f);
}
bool log_enabled(LogLevel level, std::string_view target);

// Installs the process-wide log: prunes old files, opens today's, starts the writer thread and
// reads the filter from ZONVO_LOG. A second call does nothing. Without a resolvable local folder
// the process runs without a log.
void init_logging();

// Waits until every queued line is in the file. Called on every orderly exit.
void flush_logging();

inline constexpr std::size_t kLogQueueCapacity = 128000;
inline constexpr std::size_t kLogFilesKept = 10;
inline constexpr const char* kLogFilterVariable = "ZONVO_LOG";

// ---- pieces exposed for tests ----

struct LogFilter {
    struct Directive {
        std::string target;  // empty: every target
        std::optional<LogLevel> level;  // none: off
    };
    std::vector<Directive> directives;
    bool enabled(LogLevel level, std::string_view target) const;
};
// Comma-separated directives ("info", "zonvo_lib::audio=debug", "off"); one bad directive discards
// the whole value (filter "info"); an empty value lets nothing through; no value means "info".
LogFilter parse_log_filter(const std::optional<std::string>& value);

std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level,
                            std::string_view thread_name, std::size_t thread_name_width,
                            std::uint64_t thread_number, std::string_view target,
                            std::string_view message, const std::vector<LogField>& fields);

// "zonvo.log.YYYY-MM-DD" for the UTC day of the time.
std::string log_file_name(std::chrono::system_clock::time_point time);

struct LogFileEntry {
    std::filesystem::path path;
    std::filesystem::file_time_type modified;
};
// Entries whose name starts with "zonvo.log", in listing order; unreadable ones skipped.
std::vector<LogFileEntry> list_log_files(const std::filesystem::path& dir);
// Deletes all but the `keep` newest (stable on equal times); failures are ignored.
void prune_log_files(const std::filesystem::path& dir, std::size_t keep);

}  // namespace zonvo
