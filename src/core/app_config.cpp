/*
 * Runs a configuration builder on a temporary thread with the requested stack size and returns its
 * value or an error. The job record lives on the caller's stack and the thread reaches it by
 * pointer, so the join must come before the result is read and before the function returns.
 */
#include "core/app_config.h"

#include <pthread.h>

#include <cstring>
#include <exception>

#include "core/thread_name.h"

namespace zonvo {

namespace {
struct BuildJob {
    const std::function<AppConfig()>* builder;
    std::optional<AppConfig> result;
    std::string error;
};

void* run_job(void* arg) {
    auto* job = static_cast<BuildJob*>(arg);
    set_thread_name("config-builder");
    // An exception leaving a thread's start function would end the process, so its text is carried
    // back instead.
    try {
        job->result = (*job->builder)();
    } catch (const std::exception& e) {
        job->error = e.what();
    }
    return nullptr;
}
}  // namespace

Result<AppConfig> build_on_large_stack(const std::function<AppConfig()>& builder, std::size_t stack_bytes) {
    BuildJob job{&builder, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, run_job, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return fail("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.result) return fail("building the configuration failed: " + job.error);
    return std::move(*job.result);
}

}  // namespace zonvo
