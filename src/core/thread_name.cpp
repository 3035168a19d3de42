/*
 * Keeps each thread's log name and number in thread-local storage, so a thread reads its own
 * without locking.
 */
#include "core/thread_name.h"

#include <pthread.h>

#include <atomic>

namespace zonvo {
namespace {
thread_local std::string t_name;
thread_local std::uint64_t t_number = 0;
std::atomic<std::uint64_t> g_next_number{1};
}  // namespace

void set_thread_name(const std::string& name) {
    t_name = name;
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

const std::string& thread_name() { return t_name; }

std::uint64_t thread_number() {
    // Zero marks a thread without a number; fetch_add returns the old value, so the first to ask
    // gets 1.
    if (t_number == 0) t_number = g_next_number.fetch_add(1);
    return t_number;
}

}  // namespace zonvo
