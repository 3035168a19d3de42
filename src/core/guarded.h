#pragma once
// A value behind its own mutex: the only way to reach the value is to hold the lock.
#include <mutex>
#include <utility>

namespace zonvo {

template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    class Locked {
    public:
        Locked(std::mutex& m, T& v) : lock_(m), value_(&v) {}
        T& operator*() { return *value_; }
        T* operator->() { return value_; }

    private:
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Locked lock() { return Locked(mutex_, value_); }

    // Copies the value out while holding the lock only for the copy.
    T get() {
        std::lock_guard g(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard g(mutex_);
        value_ = std::move(value);
    }

private:
    std::mutex mutex_;
    T value_{};
};

}  // namespace zonvo
