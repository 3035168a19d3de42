#pragma once
// Key presses through the XTest extension, as if typed on the keyboard, into the focused window.
#include <memory>
#include <mutex>

#include "platform/keyboard.h"

namespace zonvo {

class X11Display;

class X11KeySender : public KeySender {
public:
    X11KeySender();
    ~X11KeySender() override;
    Status press(const Key& key) override;
    Status release(const Key& key) override;

private:
    Status send(const Key& key, bool down);
    std::mutex mutex_;
    std::unique_ptr<X11Display> display_;  // opened on first use
};

}  // namespace zonvo
