#pragma once
// Waiting for something another thread brings about, without a fixed sleep.
#include <chrono>
#include <functional>
#include <thread>

namespace zonvo::testing {

// True as soon as `check` holds, asked every `step`; false once `limit` has passed without it.
inline bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit,
                       std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!check()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace zonvo::testing
