#pragma once
// Simulated key presses into the focused window.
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

class KeySender {
public:
    virtual ~KeySender() = default;
    virtual Status press(const Key& key) = 0;
    virtual Status release(const Key& key) = 0;
};

// One use of the keyboard: remembers what it pressed and releases whatever is still held when it
// goes away, so no failure path leaves Control down.
class KeyInjector {
public:
    explicit KeyInjector(KeySender& sender) : sender_(sender) {}
    ~KeyInjector();
    KeyInjector(const KeyInjector&) = delete;
    KeyInjector& operator=(const KeyInjector&) = delete;

    Status press(const Key& key);
    Status release(const Key& key);
    Status click(const Key& key);

private:
    KeySender& sender_;
    std::vector<Key> held_;
};

}  // namespace zonvo
