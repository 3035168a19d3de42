#pragma once
// The set-up step opens the database first (creating it and its tables, working its key out) on a
// thread of its own while the windows come up. Other openings meanwhile wait for it: they would
// find a new database without its tables, or stretch the key a second time on their own thread,
// the window's among them.
#include <cstddef>

namespace zonvo {

// Openings on other threads wait from now until the matching release; holds nest.
void hold_database_openings();
void release_database_openings();
// The calling thread is the set-up's: its own openings never wait.
void open_as_database_setup();
// Returns once no set-up holds the openings, at once on the set-up's own thread.
void wait_for_database_setup();
// How many openings wait for the set-up right now (tests wait for them to arrive).
std::size_t openings_waiting_for_setup();

}  // namespace zonvo
