#pragma once
// SIGINT and SIGTERM end the app through its orderly stop (closing log line, the loopback door's
// file and the single-instance socket removed), whichever thread the kernel hands them to and
// however early they come.
#include <array>

namespace zonvo {

// First thing in main, before any thread of ours starts: blocks the two signals in this thread,
// and so in every thread started from it later, where they wait for the loop; and installs a
// handler for the threads libraries started before main with the signals open, so that none of
// them can take a signal with the default action (the end of the process, without the stop).
void install_stop_signals();

// Readable once a stop signal came; the shells' loops watch them.
std::array<int, 2> stop_signal_fds();

// The stop signal that came (SIGINT or SIGTERM), 0 while none; call from the main thread.
int take_stop_signal();

}  // namespace zonvo
