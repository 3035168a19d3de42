#pragma once
// The async runtime: a pool of named threads running an Asio io_context. Asynchronous commands,
// timers (the settings auto-save) and network waits run here.
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace zonvo {

class AsyncRuntime {
public:
    explicit AsyncRuntime(unsigned threads = 0);
    ~AsyncRuntime();
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;

    boost::asio::io_context& context() { return io_; }
    // Sockets driven by completion handlers run here, on one thread of their own: commands block
    // pool threads while they wait for such sockets, and must never wait for a free one.
    boost::asio::io_context& network() { return network_io_; }
    // Runs the task on a runtime thread; nobody waits for it.
    void spawn(std::function<void()> task) { boost::asio::post(io_, std::move(task)); }
    // Stops taking work and joins the threads. Pending tasks are dropped.
    void shutdown();

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
    boost::asio::io_context network_io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> network_guard_;
    std::thread network_thread_;
};

}  // namespace zonvo
