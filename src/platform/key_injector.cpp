/*
 * Tracks the keys that one use of the keyboard holds down, so that finish, called at the latest by
 * the destructor, releases them newest first and then ends the use.
 */
#include "platform/keyboard.h"

#include <algorithm>

namespace zonvo {

KeyInjector::~KeyInjector() { (void)finish(); }

Status KeyInjector::press(const Key& key) {
    // Counted as held before the attempt: a press that failed half-way may still have gone down.
    held_.push_back(key);
    return sender_.press(key);
}

Status KeyInjector::release(const Key& key) {
    auto status = sender_.release(key);
    if (status) {
        auto it = std::find(held_.rbegin(), held_.rend(), key);
        // Turns the reverse iterator into a forward one to the same element; a key held twice
        // loses only its latest entry.
        if (it != held_.rend()) held_.erase(std::next(it).base());
    }
    return status;
}

Status KeyInjector::click(const Key& key) {
    if (auto pressed = press(key); !pressed) return pressed;
    return release(key);
}

Status KeyInjector::finish(std::chrono::milliseconds read_time) {
    if (finished_) return ok();
    finished_ = true;
    Status outcome = ok();
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
        if (auto released = sender_.release(*it); !released && outcome) outcome = released;
    }
    held_.clear();
    // Reached even after a failed release, whose error is then the one returned.
    if (auto ended = sender_.end_use(read_time); !ended && outcome) outcome = ended;
    return outcome;
}

}  // namespace zonvo
