/*
 * Blocks openings on a count of holds guarded by one mutex: waiters sleep until it is back at
 * zero, while a thread marked as the set-up's passes without taking the lock.
 */
#include "store/first_opening.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace zonvo {

namespace {

std::mutex g_mutex;
std::condition_variable g_released;
std::size_t g_holds = 0;
std::size_t g_waiting = 0;
thread_local bool t_setup_thread = false;

}  // namespace

void hold_database_openings() {
    std::lock_guard lock(g_mutex);
    ++g_holds;
}

void release_database_openings() {
    {
        std::lock_guard lock(g_mutex);
        // A release without a hold leaves zero; the unsigned count would otherwise wrap and block
        // every later opening.
        if (g_holds > 0) --g_holds;
    }
    g_released.notify_all();
}

void open_as_database_setup() {
    t_setup_thread = true;
}

void wait_for_database_setup() {
    // Waiting here for its own hold, the set-up would never reach the release.
    if (t_setup_thread) return;
    std::unique_lock lock(g_mutex);
    ++g_waiting;
    // Sleeping gives the mutex up, so releases and openings_waiting_for_setup can get in.
    g_released.wait(lock, [] { return g_holds == 0; });
    --g_waiting;
}

std::size_t openings_waiting_for_setup() {
    std::lock_guard lock(g_mutex);
    return g_waiting;
}

}  // namespace zonvo
