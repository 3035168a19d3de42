#pragma once
// The set-up step's first opening of the personal database, on a thread of its own: the database
// key takes a good part of a second to work out, which the window thread must not spend while its
// windows wait to be painted. When the key can only be in a locked keyring, the desktop's unlock
// prompt is opened first and the database is set up once the user has answered.
#include "core/app.h"

namespace zonvo {

// Starts the set-up; openings of the database wait for it from now on. A database the user must
// hear about shows the main window, unless it is shown already (`main_shown`) and nothing was
// asked first.
void start_database_setup(App& app, bool main_shown);
// Before the app ends, once the keyring's prompt was stopped: a set-up still waiting for the
// prompt's answer gives up, one under way is waited for.
void stop_database_setup();

}  // namespace zonvo
