#pragma once
// What an installed copy does about updates when it starts, once its windows are up: it confirms
// its own trial or gives up the stale trial of another version (updater/update_trial.h), and
// clears away in the background what an interrupted update left behind. The main window shows
// the notice of a version given up on until the user dismisses it.
#include "core/app.h"
#include "core/dispatcher.h"
#include "core/json.h"
#include "core/result.h"

namespace zonvo {

// Returns whether there is an update notice for the main window.
bool settle_updates_at_start(App& app);

// The notice ({"version", "running", "reason"}) or null; dismissing removes it.
Result<Json> get_update_notice_command(Invocation& inv);
Result<Json> dismiss_update_notice_command(Invocation& inv);

}  // namespace zonvo
