/*
 * Scans the log text once, keeping for each stage phrase the first line stamped at or after the
 * release, then prints the gaps in fixed stage order, whatever order the log had. Log stamps and
 * both arguments are wall-clock times, so they subtract directly. Lines without a readable stamp
 * are skipped.
 */
#include "dictation_stages.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <optional>
#include <sstream>

namespace zonvo::bench {

namespace {

using Clock = std::chrono::system_clock;

// "2026-01-02T03:04:05.123456Z ..." as written by the app's log.
std::optional<Clock::time_point> line_time(const std::string& line) {
    std::tm tm{};
    int micros = 0;
    if (std::sscanf(line.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%6dZ", &tm.tm_year, &tm.tm_mon,
                    &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &micros) != 7)
        return std::nullopt;
    // tm counts years from 1900 and months from 0, so 2026-01 becomes 126 and 0.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // The stamp is UTC, so timegm fits; mktime would shift it by the local time zone.
    return Clock::from_time_t(::timegm(&tm)) + std::chrono::microseconds(micros);
}

}  // namespace

std::string dictation_stages(const std::string& app_log, Clock::time_point released,
                             Clock::time_point arrived) {
    constexpr std::array<const char*, 5> stages{"Dictation stopped", "Dictation transcribed",
                                                "Dictation result ready", "Paste started",
                                                "Paste keys sent"};
    std::array<std::optional<Clock::time_point>, stages.size()> at;
    std::istringstream lines(app_log);
    for (std::string line; std::getline(lines, line);) {
        auto when = line_time(line);
        // Lines of earlier dictations in the same log must not fill a stage.
        if (!when || *when < released) continue;
        for (std::size_t i = 0; i < stages.size(); ++i) {
            if (!at[i] && line.find(stages[i]) != std::string::npos) at[i] = when;
        }
    }
    auto ms = [&](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(t - released).count();
    };
    std::string out;
    char text[96];
    for (std::size_t i = 0; i < stages.size(); ++i) {
        // A stage that was not found prints a dash, keeping its place in the line.
        if (at[i])
            std::snprintf(text, sizeof text, "%s %.0f, ", stages[i], ms(*at[i]));
        else
            std::snprintf(text, sizeof text, "%s -, ", stages[i]);
        out += text;
    }
    std::snprintf(text, sizeof text, "text arrived %.0f (ms after the release)", ms(arrived));
    return out + text;
}

}  // namespace zonvo::bench
