#pragma once
// The desktop's prompt to unlock the keyring that holds the database key. It runs on a worker
// thread of its own and stays open as long as the user likes, so nobody who needs the key waits on
// it longer than they choose: the main loop and the commands go on while it is open.
#include <chrono>
#include <functional>
#include <string>

namespace zonvo {

enum class KeyringAnswer { NotAsked, Waiting, Unlocked, Refused };

struct KeyringUnlock {
    KeyringAnswer answer = KeyringAnswer::NotAsked;
    std::string refusal;     // why the keyring stays locked, when refused
    bool asked_now = false;  // this call opened the prompt
};

// Opens the prompt unless it was opened already this start (see allow_keyring_unlock_again), then
// waits for the answer until `wait` has passed since the prompt was opened. `then` runs on the
// worker after the user answered, when this call opened the prompt; never once the prompt was
// stopped.
KeyringUnlock unlock_keyring(std::chrono::milliseconds wait,
                             std::function<void(const KeyringUnlock&)> then = {});
// The state without asking or waiting.
KeyringUnlock keyring_unlock_state();
// After an answer, lets the next call open the prompt again (the user chose "try again"). A
// prompt still open stays the one waited for.
void allow_keyring_unlock_again();
// Dismisses a prompt still open, and waits (a bounded time) for an answer being told to the app,
// not for the desktop; the next call may open it again. Before the app ends. `then` should hand
// its work on rather than do it, so that the end is not kept waiting.
void stop_keyring_unlock();

}  // namespace zonvo
