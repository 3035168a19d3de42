#pragma once
// Key presses through the XTest extension, as if typed on the keyboard, into the focused window.
//
// A key goes down on the key that types it in the active group of the layout. A keysym that no
// key types there (Latin letters under a Cyrillic layout, or only in a group not in use) is given
// a free key code of the keyboard map for the while: the program sees exactly that keysym,
// whichever group is active. The loan ends once the last use has ended and the focused program
// has had its time to read the keys (KeySender::end_use), or when the sender goes away, and the
// map is then as it was.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/keyboard.h"

namespace zonvo {

class X11Display;

class X11KeySender : public KeySender {
public:
    X11KeySender();
    ~X11KeySender() override;
    Status press(const Key& key) override;
    Status release(const Key& key) override;
    void begin_use() override;
    Status end_use(std::chrono::milliseconds read_time) override;

private:
    struct Down {
        Key key;
        unsigned char code;
    };

    Status connect_locked();
    Result<unsigned char> code_for_locked(const Key& key, bool may_lend);
    Status send_locked(unsigned char code, bool down, const Key& key);
    Status give_back_locked();
    void give_back_when_due();

    std::mutex mutex_;
    std::unique_ptr<X11Display> display_;  // opened on first use
    std::vector<Down> down_;               // pressed here and not yet released
    std::vector<unsigned char> lent_;      // key codes lent for the while
    int users_ = 0;
    std::optional<std::chrono::steady_clock::time_point> give_back_at_;
    std::condition_variable give_back_changed_;
    bool stopping_ = false;
    std::thread give_back_thread_;  // started when a loan is first left to end later
};

}  // namespace zonvo
