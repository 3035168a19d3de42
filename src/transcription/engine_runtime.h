#pragma once
// How the process must be set up for local decoding, where only a start can do it: the C library
// and the OpenMP runtime read these settings from the environment before main runs.
//
// Every dictation decodes on a fresh engine state whose buffers (hundreds of megabytes) are freed
// at its end. By default the C library hands such blocks back to the system and the next state
// faults every page in again, a quarter of a second per dictation. Kept in one arena that is never
// trimmed below a gigabyte, the next state finds its pages ready: the state is still new, only its
// memory is not.
//
// The engine's OpenMP workers spin while they wait by default; beside other work on the machine
// that makes a decoding several times slower, so they sleep instead (unless the user chose a
// policy).

namespace zonvo {

// The tunables the C library reads at start.
inline constexpr const char* kEngineMallocTunables =
    "glibc.malloc.arena_max=1:glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=1073741824";

// Call first thing in main. The first time, starts the program again in place (same process id,
// same arguments) with the settings added to its environment and does not return; after that
// start, gives the environment back as the user had it, so that programs the app starts (WebKit's
// processes among them) run with their defaults, and returns. Returns at once when the program
// cannot be started again.
void restart_with_engine_runtime(char** argv);

}  // namespace zonvo
