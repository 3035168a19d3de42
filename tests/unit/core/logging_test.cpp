/*
 * Checks how log lines are laid out, how log files are named, which records a filter lets through
 * and which old files are pruned. The first three are tested by passing fixed times and texts and
 * comparing the results. Pruning works on real files in a temporary home, whose modification times
 * the fixture sets by hand so that their order is known.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "core/logging.h"
#include "temp_home.h"

namespace zonvo {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono;

// Builds a UTC time point, independent of the machine's time zone. The last argument is whole
// microseconds, so 89 is printed as .000089.
system_clock::time_point at(int y, unsigned mo, unsigned d, int h, int mi, int s, int us) {
    return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) + microseconds(us);
}

// The level is right-aligned to five characters and the thread name to the given width: "main" in
// a width of 12 gets eight blanks in front. An empty name drops the whole column, padding
// included. Thread numbers have at least two digits but are not cut, as 07 and 123 show. A
// log_text value is quoted and escaped, a log_display value is written as it is.
TEST(LogLine, FormatMatchesTheFixedLayout) {
    auto t = at(2026, 3, 4, 5, 6, 7, 89);
    struct Case {
        LogLevel level;
        std::string thread;
        std::size_t width;
        std::uint64_t number;
        std::vector<LogField> fields;
        std::string line;
    } cases[] = {
        {LogLevel::Info, "main", 4, 1, {},
         "2026-03-04T05:06:07.000089Z  INFO main ThreadId(01) zonvo_lib: Zonvo starting up\n"},
        {LogLevel::Error, "main", 12, 1, {log_text("error", "bad \"thing\"\n")},
         "2026-03-04T05:06:07.000089Z ERROR         main ThreadId(01) zonvo_lib: Zonvo starting up error=\"bad \\\"thing\\\"\\n\"\n"},
        {LogLevel::Warn, "", 12, 123, {log_display("count", 3), log_display("path", "C:/x")},
         "2026-03-04T05:06:07.000089Z  WARN ThreadId(123) zonvo_lib: Zonvo starting up count=3 path=C:/x\n"},
        {LogLevel::Debug, "async-worker", 12, 7, {},
         "2026-03-04T05:06:07.000089Z DEBUG async-worker ThreadId(07) zonvo_lib: Zonvo starting up\n"},
        {LogLevel::Trace, "w", 1, 2, {},
         "2026-03-04T05:06:07.000089Z TRACE w ThreadId(02) zonvo_lib: Zonvo starting up\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_log_line(t, c.level, c.thread, c.width, c.number, "zonvo_lib", "Zonvo starting up", c.fields),
                  c.line);
    }
}

// The two times are one microsecond apart on either side of midnight, so the name has to change
// exactly there; the day 9 also shows the zero padding that keeps names in date order.
TEST(LogLine, FileNamesFollowTheUtcDay) {
    EXPECT_EQ(log_file_name(at(2026, 1, 9, 23, 59, 59, 999999)), "zonvo.log.2026-01-09");
    EXPECT_EQ(log_file_name(at(2026, 1, 10, 0, 0, 0, 0)), "zonvo.log.2026-01-10");
}

// A directive without a target sets the level for targets that no other directive names, and one
// with a target also covers the targets below it: zonvo_lib::audio=trace applies to
// zonvo_lib::audio::recorder. When only targets are named, the rest is silent, even for errors.
TEST(LogFilter, DirectivesFromTheEnvironmentValue) {
    struct Case {
        std::optional<std::string> value;
        LogLevel level;
        std::string target;
        bool passes;
    } cases[] = {
        {std::nullopt, LogLevel::Info, "zonvo_lib", true},
        {std::nullopt, LogLevel::Debug, "zonvo_lib", false},
        {std::nullopt, LogLevel::Error, "other", true},
        {"debug", LogLevel::Debug, "zonvo_lib::audio", true},
        {"debug", LogLevel::Trace, "zonvo_lib::audio", false},
        {"", LogLevel::Error, "zonvo_lib", false},
        {"warn,zonvo_lib::audio=trace", LogLevel::Trace, "zonvo_lib::audio::recorder", true},
        {"warn,zonvo_lib::audio=trace", LogLevel::Info, "zonvo_lib::commands", false},
        {"zonvo_lib::audio=debug", LogLevel::Error, "zonvo_lib::commands", false},
        {"info,zonvo_lib::credentials=off", LogLevel::Error, "zonvo_lib::credentials", false},
        {"debug,not a directive", LogLevel::Debug, "zonvo_lib", false},  // whole value discarded -> info
        {"debug,not a directive", LogLevel::Info, "zonvo_lib", true},
        {"zonvo_lib=loud", LogLevel::Debug, "zonvo_lib", false},
        {std::string("debug\xff"), LogLevel::Debug, "zonvo_lib", false},  // not valid Unicode -> info
        {",,debug,", LogLevel::Debug, "zonvo_lib", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_log_filter(c.value).enabled(c.level, c.target), c.passes)
            << (c.value ? *c.value : "<unset>") << " " << c.target;
    }
}

class PruneTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(dir_); }
    // Makes an entry that looks age_minutes old; a larger age means an earlier modification time.
    void make(const std::string& name, int age_minutes, bool folder = false) {
        auto p = dir_ / name;
        if (folder) fs::create_directories(p);
        else std::ofstream(p) << "x";
        // Has to come after the entry is written and closed, since writing would renew the time.
        fs::last_write_time(p, base_ - minutes(age_minutes));
    }
    testing::TempHome home_;
    // Uses home_, so it must stay declared after it: members are initialized in the order of
    // declaration.
    fs::path dir_ = home_.root() / "logs";
    // One base for the whole test, so equal ages give exactly equal times.
    fs::file_time_type base_ = fs::file_time_type::clock::now();
};

// Twelve names match the prefix, with ages 0 to 11, so the two oldest go: the one ending in 20
// (age 10) and the logbook (age 11). The dates in the names run against the ages, which shows that
// the modification time decides and not the name.
TEST_F(PruneTest, KeepsTheTenNewestOfWhatStartsWithThePrefix) {
    for (int i = 0; i < 11; ++i) make("zonvo.log.2026-01-" + std::to_string(10 + i), i);
    make("zonvo.logbook", 11);    // continues the prefix: counted, and the oldest
    make("Zonvo.log.2020-01-01", 99);  // other capitals: never counted
    make("other.log", 99);
    prune_log_files(dir_, 10);
    EXPECT_TRUE(fs::exists(dir_ / "zonvo.log.2026-01-10"));
    EXPECT_TRUE(fs::exists(dir_ / "zonvo.log.2026-01-19"));
    EXPECT_FALSE(fs::exists(dir_ / "zonvo.log.2026-01-20"));
    EXPECT_FALSE(fs::exists(dir_ / "zonvo.logbook"));
    EXPECT_TRUE(fs::exists(dir_ / "Zonvo.log.2020-01-01"));
    EXPECT_TRUE(fs::exists(dir_ / "other.log"));
}

// The nine young files and one tie fill the ten places. The other tie is eleventh and is deleted;
// the folder is twelfth and stays.
TEST_F(PruneTest, AFolderBeyondTheTenStaysSilentlyAndEqualTimesKeepListingOrder) {
    for (int i = 0; i < 9; ++i) make("zonvo.log.a" + std::to_string(i), i);
    make("zonvo.log.dir", 50, true);
    make("zonvo.log.tie1", 20);
    make("zonvo.log.tie2", 20);
    auto listed = list_log_files(dir_);
    ASSERT_EQ(listed.size(), 12u);
    std::string first_tie, second_tie;
    // The order in which a folder lists its entries is not fixed, so the test takes from the
    // listing which tie comes first instead of assuming tie1.
    for (auto& e : listed) {
        auto n = e.path.filename().string();
        if (n.starts_with("zonvo.log.tie")) (first_tie.empty() ? first_tie : second_tie) = n;
    }
    prune_log_files(dir_, 10);
    EXPECT_TRUE(fs::exists(dir_ / first_tie)) << "the tie listed first survives";
    EXPECT_FALSE(fs::exists(dir_ / second_tie));
    EXPECT_TRUE(fs::is_directory(dir_ / "zonvo.log.dir"));
}

}  // namespace
}  // namespace zonvo
