#pragma once
// Unbounded multi-producer single-consumer channel. The receiver learns when every sender has gone
// (recv answers nothing), and senders learn when the receiver has gone (send fails), which is how
// recording workers and their owners notice each other's end.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zonvo {

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    int senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { attach(); }
    Sender(const Sender& o) : state_(o.state_) { attach(); }
    Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
    Sender& operator=(Sender o) {
        std::swap(state_, o.state_);
        return *this;
    }
    ~Sender() { detach(); }

    // False when the receiver is gone ("sending on a closed channel").
    bool send(T value) const {
        if (!state_) return false;
        {
            std::lock_guard g(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->items.push_back(std::move(value));
        }
        state_->ready.notify_one();
        return true;
    }
    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard g(state_->mutex);
        return !state_->receiver_alive;
    }

private:
    void attach() {
        if (!state_) return;
        std::lock_guard g(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        {
            std::lock_guard g(state_->mutex);
            --state_->senders;
        }
        state_->ready.notify_all();
        state_.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        close();
        state_ = std::move(o.state_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Waits for the next item; nothing once the channel is empty and every sender has gone.
    std::optional<T> recv() {
        std::unique_lock l(state_->mutex);
        state_->ready.wait(l, [&] { return !state_->items.empty() || state_->senders == 0; });
        return take(l);
    }
    template <class Rep, class Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock l(state_->mutex);
        state_->ready.wait_for(l, timeout,
                               [&] { return !state_->items.empty() || state_->senders == 0; });
        return take(l);
    }
    std::optional<T> try_recv() {
        std::unique_lock l(state_->mutex);
        return take(l);
    }
    // True once every sender has gone; items may still be queued.
    bool senders_gone() {
        std::lock_guard g(state_->mutex);
        return state_->senders == 0;
    }

private:
    std::optional<T> take(std::unique_lock<std::mutex>&) {
        if (state_->items.empty()) return std::nullopt;
        T v = std::move(state_->items.front());
        state_->items.pop_front();
        return v;
    }
    void close() {
        if (!state_) return;
        std::lock_guard g(state_->mutex);
        state_->receiver_alive = false;
        state_->items.clear();
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto s = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace zonvo
