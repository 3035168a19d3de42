/*
 * Keeps one process-wide atomic flag that starts false and is never cleared.
 */
#include "core/app_ending.h"

#include <atomic>

namespace zonvo {

namespace {
std::atomic<bool> g_ending{false};
}  // namespace

void mark_app_ending() {
    g_ending = true;
}

bool app_ending() {
    return g_ending;
}

}  // namespace zonvo
