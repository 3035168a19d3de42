/*
 * Turns SIGINT and SIGTERM into descriptors an event loop can watch. A thread with the signal
 * unblocked runs the handler, which records the number and wakes the eventfd; a signal blocked in
 * every thread stays pending and shows on the signalfd. Taking the signal drains both and returns
 * the first number recorded.
 */
#include "core/stop_signals.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace zonvo {

namespace {

// Written by the handler: only async-signal-safe work there.
std::atomic<int> g_caught{0};
int g_caught_fd = -1;
// The signals that wait, blocked, for the main thread.
int g_pending_fd = -1;

void on_stop_signal(int signal_number) {
    const int saved = errno;
    int expected = 0;
    // Only the first signal is kept: SIGINT followed by SIGTERM still reports SIGINT.
    g_caught.compare_exchange_strong(expected, signal_number);
    const std::uint64_t one = 1;
    if (g_caught_fd >= 0) (void)::write(g_caught_fd, &one, sizeof one);
    // The interrupted code may be about to read errno, which write() can change.
    errno = saved;
}

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void install_stop_signals() {
    if (g_caught_fd >= 0) return;
    const sigset_t set = stop_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Both descriptors are opened before the handler is installed, so the handler finds them
    // ready.
    g_caught_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_pending_fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // Other threads' interrupted system calls go on as if nothing happened.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

std::array<int, 2> stop_signal_fds() {
    return {g_caught_fd, g_pending_fd};
}

int take_stop_signal() {
    if (g_pending_fd >= 0) {
        signalfd_siginfo info{};
        if (::read(g_pending_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            int expected = 0;
            g_caught.compare_exchange_strong(expected, static_cast<int>(info.ssi_signo));
        }
    }
    if (g_caught_fd >= 0) {
        std::uint64_t count = 0;
        (void)::read(g_caught_fd, &count, sizeof count);
    }
    // The number is not cleared, so later calls return it again.
    return g_caught.load();
}

}  // namespace zonvo
