#include "store/keyring_unlock.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/logging.h"
#include "core/thread_name.h"
#include "platform/secret_service.h"
#include "store/credentials.h"

namespace zonvo {

namespace {

constexpr std::string_view kTarget = "zonvo_lib::credentials";
// How long the end of the app waits for an answer being told (a safety net: telling it takes
// moments).
constexpr std::chrono::seconds kStopWait{5};

struct Unlocking {
    std::mutex mutex;
    std::condition_variable changed;
    KeyringUnlock state;
    std::chrono::steady_clock::time_point opened_at;
    std::stop_source stop;
    // Workers past the desktop's answer, telling it to the app. One still waiting on the desktop
    // is not counted: a dismissed prompt does not always give its caller back (libsecret may keep
    // waiting for an answer that no longer comes), and it touches nothing of the app once stopped.
    std::size_t answering = 0;
};

// Never destroyed: a worker may still be waiting on the desktop when the process ends.
Unlocking& unlocking() {
    static auto* shared = new Unlocking;
    return *shared;
}

void ask_desktop(std::stop_token stop, std::function<void(const KeyringUnlock&)> then) {
    set_thread_name("keyring-unlock");
    Unlocking& u = unlocking();
    auto unlocked = credential_backend()->unlock(kCredentialService, kDatabaseKeyAccount, stop);
    KeyringUnlock answer;
    {
        std::lock_guard lock(u.mutex);
        // Stopped: the app is ending (or a later prompt is the one waited for) and nobody is told.
        if (stop.stop_requested()) return;
        u.state.answer = unlocked ? KeyringAnswer::Unlocked : KeyringAnswer::Refused;
        u.state.refusal = unlocked ? "" : unlocked.error();
        u.state.asked_now = false;
        answer = u.state;
        ++u.answering;
    }
    u.changed.notify_all();
    if (unlocked) {
        log_info(kTarget, "[credentials] The keyring was unlocked");
    } else {
        log_warn(kTarget, "[credentials] The keyring stays locked",
                 {log_display("error", unlocked.error())});
    }
    if (then) then(answer);
    {
        std::lock_guard lock(u.mutex);
        --u.answering;
    }
    u.changed.notify_all();
}

}  // namespace

KeyringUnlock unlock_keyring(std::chrono::milliseconds wait,
                             std::function<void(const KeyringUnlock&)> then) {
    Unlocking& u = unlocking();
    std::unique_lock lock(u.mutex);
    bool opened = false;
    if (u.state.answer == KeyringAnswer::NotAsked) {
        log_info(kTarget, "[credentials] The keyring is locked; asking the user to unlock it");
        u.state = KeyringUnlock{KeyringAnswer::Waiting, {}, false};
        u.opened_at = std::chrono::steady_clock::now();
        u.stop = std::stop_source();
        try {
            std::thread(ask_desktop, u.stop.get_token(), std::move(then)).detach();
            opened = true;
        } catch (const std::system_error& e) {
            u.state =
                KeyringUnlock{KeyringAnswer::Refused,
                              std::string("Failed to ask for the unlock: ") + e.what(), false};
        }
    }
    u.changed.wait_until(lock, u.opened_at + wait,
                         [&] { return u.state.answer != KeyringAnswer::Waiting; });
    KeyringUnlock out = u.state;
    out.asked_now = opened;
    return out;
}

KeyringUnlock keyring_unlock_state() {
    Unlocking& u = unlocking();
    std::lock_guard lock(u.mutex);
    return u.state;
}

void allow_keyring_unlock_again() {
    Unlocking& u = unlocking();
    std::lock_guard lock(u.mutex);
    if (u.state.answer != KeyringAnswer::Waiting) u.state = KeyringUnlock{};
}

void stop_keyring_unlock() {
    Unlocking& u = unlocking();
    std::unique_lock lock(u.mutex);
    u.stop.request_stop();
    // Only an answer being told is waited for; its follow-up hands work on and returns at once.
    if (!u.changed.wait_for(lock, kStopWait, [&] { return u.answering == 0; })) {
        log_warn(kTarget, "[credentials] The keyring's answer was not told in time");
    }
    u.state = KeyringUnlock{};
}

}  // namespace zonvo
