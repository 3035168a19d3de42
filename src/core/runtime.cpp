/*
 * Drives two Asio contexts: a pool of threads shares one, a single thread runs the other. Work
 * guards keep both loops alive while idle, until shutdown drops the guards, stops the contexts and
 * joins the threads.
 */
#include "core/runtime.h"

#include <algorithm>
#include <exception>

#include "core/logging.h"
#include "core/thread_name.h"

namespace zonvo {

namespace {

void run_tasks(boost::asio::io_context& io, const char* thread_name) {
    set_thread_name(thread_name);
    // An exception leaves run() without stopping the context, so calling it again carries on with
    // the remaining tasks. A normal return ends the thread.
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception& e) {
            // A task must never take a runtime thread down with it.
            log_error("zonvo_lib::runtime", "Task failed", {log_text("error", e.what())});
        }
    }
}

void join_unless_self(std::thread& t) {
    if (!t.joinable()) return;
    // Shutdown may be called from a task on one of these threads, and a thread cannot join itself.
    if (t.get_id() == std::this_thread::get_id())
        t.detach();
    else
        t.join();
}

}  // namespace

AsyncRuntime::AsyncRuntime(unsigned threads)
    : guard_(boost::asio::make_work_guard(io_)),
      network_guard_(boost::asio::make_work_guard(network_io_)) {
    if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this] { run_tasks(io_, "async-worker"); });
    network_thread_ = std::thread([this] { run_tasks(network_io_, "async-network"); });
}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

void AsyncRuntime::shutdown() {
    guard_.reset();
    io_.stop();
    network_guard_.reset();
    network_io_.stop();
    for (auto& t : threads_) join_unless_self(t);
    threads_.clear();
    join_unless_self(network_thread_);
}

}  // namespace zonvo
