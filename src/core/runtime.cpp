#include "core/runtime.h"

#include <algorithm>
#include <exception>

#include "core/logging.h"
#include "core/thread_name.h"

namespace zonvo {

AsyncRuntime::AsyncRuntime(unsigned threads) : guard_(boost::asio::make_work_guard(io_)) {
    if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] {
            set_thread_name("async-worker");
            for (;;) {
                try {
                    io_.run();
                    return;
                } catch (const std::exception& e) {
                    // A task must never take a runtime thread down with it.
                    log_error("zonvo_lib::runtime", "Task failed", {log_text("error", e.what())});
                }
            }
        });
    }
}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

void AsyncRuntime::shutdown() {
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) {
        if (t.joinable()) {
            if (t.get_id() == std::this_thread::get_id()) t.detach();
            else t.join();
        }
    }
    threads_.clear();
}

}  // namespace zonvo
