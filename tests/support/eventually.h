#pragma once
// Waiting for something another thread brings about, without a fixed sleep.
#include <chrono>
#include <functional>
#include <thread>

namespace zonvo::testing {

// True as soon as `check` holds; false once `limit` has passed without it.
inline bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!check()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace zonvo::testing
