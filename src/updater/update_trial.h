#pragma once
// A newly installed version starts on trial. It sits in versions/ beside the others and is started
// in place of the running program, but `current` (what the launcher, the desktop entry and start at
// login start) stays the version before it until the new one confirms that it started, once its
// windows are up. A watcher started from the version before waits for that; when the new version
// ends first or does not confirm in time, the watcher stops it, makes sure `current` still names
// the version before, remembers the version given up on (it is not offered again until a newer one
// appears) and starts the version before, whose main window then says what happened.
//   <root>/trial          -> versions/<version>: the version on trial
//   <root>/rolled-back    the version last gone back from, one line (install.sh --rollback too)
//   <root>/update-notice  what the main window says about it, until dismissed
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "updater/install_layout.h"

namespace zonvo {

// What a watcher needs to know about a trial.
struct TrialWatch {
    InstallLayout layout;
    std::string version;   // on trial
    std::string previous;  // the version that ran before, started again when the trial fails
    pid_t pid = 0;         // the process that becomes the version on trial
    std::chrono::milliseconds bound{60'000};
};

// Marks `version`, already unpacked into versions/, as on trial.
Status begin_trial(const InstallLayout& layout, std::string_view version);

// The version on trial, if any.
std::optional<std::string> trial_version(const InstallLayout& layout);

// Ends a trial that was never started.
Status end_trial(const InstallLayout& layout);

enum class TrialEnd : std::uint8_t {
    Confirmed,  // the new version confirmed and is `current`
    Ended,      // its process ended before it confirmed
    TimedOut,   // it did not confirm within the bound
};

// Waits until the version on trial confirms, its process ends, or the bound passes. When it did
// not confirm, gives it up: stops its process if it still runs, keeps or puts `previous` back as
// `current`, records the version as rolled back from and leaves the notice for the main window.
TrialEnd watch_trial(const TrialWatch& watch);

// What an installed version does about trials once its windows are up: its own trial is confirmed
// (it becomes `current`, the version before `previous`); the trial of another version, which can no
// longer run since this one is the running instance, is given up as failed.
enum class TrialAtStart : std::uint8_t { None, Confirmed, GaveUp };
Result<TrialAtStart> settle_trial_at_start(const InstallLayout& layout,
                                           std::string_view own_version);

// The version last rolled back from, if any.
std::optional<std::string> rolled_back_version(const InstallLayout& layout);
Status record_rolled_back(const InstallLayout& layout, std::string_view version);

// What the main window says after a version was given up on.
struct UpdateNotice {
    std::string version;  // given up on
    std::string running;  // the version that started in its place
    std::string reason;   // why, as a sentence
};
// {"version", "running", "reason"}.
void to_json(Json& json, const UpdateNotice& notice);

std::optional<UpdateNotice> read_update_notice(const InstallLayout& layout);
Status write_update_notice(const InstallLayout& layout, const UpdateNotice& notice);
Status dismiss_update_notice(const InstallLayout& layout);

}  // namespace zonvo
