#pragma once
#include <cstdint>
#include <string>

namespace zonvo {

// Names the calling thread for the log (and for the system, cut to its 15-byte limit).
void set_thread_name(const std::string& name);
// The name given with set_thread_name; empty for a thread that has none.
const std::string& thread_name();
// A process-unique number per thread, from 1, given on first use. The main thread asks first.
std::uint64_t thread_number();

}  // namespace zonvo
