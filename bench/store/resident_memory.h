#pragma once
// The benchmark process's own resident memory, read from /proc, for figures of what a piece of
// work holds at its peak.
#include <malloc.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>

namespace zonvo::bench {

// Resident memory now and at its peak since the last reset, in bytes.
struct Resident {
    std::size_t now = 0;
    std::size_t peak = 0;
};

inline Resident resident() {
    Resident out;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        std::size_t kib = 0;
        if (std::sscanf(line.c_str(), "VmRSS: %zu kB", &kib) == 1) out.now = kib * 1024;
        if (std::sscanf(line.c_str(), "VmHWM: %zu kB", &kib) == 1) out.peak = kib * 1024;
    }
    return out;
}

// Freed memory goes back to the system first, so that what is measured is resident because it is
// in use.
inline void reset_peak() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace zonvo::bench
