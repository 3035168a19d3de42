#pragma once
// Simulated key presses into the focused window.
#include <chrono>
#include <cstdint>
#include <vector>

#include "core/result.h"

namespace zonvo {

struct Key {
    enum class Kind : std::uint8_t { Control, Return, Tab, Escape, Delete, Backspace, Character };
    Kind kind = Kind::Character;
    char32_t character = 0;  // for Kind::Character

    static Key control() { return {Kind::Control, 0}; }
    static Key of(Kind kind) { return {kind, 0}; }
    static Key typing(char32_t c) { return {Kind::Character, c}; }
    bool operator==(const Key&) const = default;
};

// No program tells when it has read a key: the time left to a busy one before a key code lent for
// its keys goes back (KeySender::end_use). Ample; nobody waits for it.
inline constexpr std::chrono::milliseconds kKeyReadTime{2000};

class KeySender {
public:
    virtual ~KeySender() = default;
    virtual Status press(const Key& key) = 0;
    virtual Status release(const Key& key) = 0;

    // One use of the keyboard (a paste, a command's keys) begins and ends. A sender may lend a
    // key code of its own to a key the layout lacks; the focused program looks up what that code
    // types only when it gets to the key, so the loan lasts until the last use has ended and
    // `read_time` has passed for its keys to be read: at once for none, later without the caller
    // waiting.
    virtual void begin_use() {}
    virtual Status end_use(std::chrono::milliseconds read_time) {
        (void)read_time;
        return ok();
    }
};

// One use of the keyboard: remembers what it pressed and releases whatever is still held when it
// goes away, so no failure path leaves Control down.
class KeyInjector {
public:
    explicit KeyInjector(KeySender& sender) : sender_(sender) { sender_.begin_use(); }
    ~KeyInjector();
    KeyInjector(const KeyInjector&) = delete;
    KeyInjector& operator=(const KeyInjector&) = delete;

    Status press(const Key& key);
    Status release(const Key& key);
    Status click(const Key& key);

    // Releases whatever is still held and ends the use, giving the focused program `read_time`
    // to read the keys; the error of the first step that failed. Only the first call acts.
    Status finish(std::chrono::milliseconds read_time = {});

private:
    KeySender& sender_;
    std::vector<Key> held_;
    bool finished_ = false;
};

}  // namespace zonvo
