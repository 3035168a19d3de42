#pragma once
// Global shortcuts that pages register: each registered key combination reports one "Pressed"
// when it goes down (none while it is held) and one "Released" when it is let go, to the channel
// of the page that registered it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "shell/page_channel.h"

namespace zonvo {

enum ShortcutModifier : std::uint32_t {
    kModShift = 1u << 0,
    kModControl = 1u << 1,
    kModAlt = 1u << 2,
    kModSuper = 1u << 3,
};

struct ShortcutKey {
    std::uint32_t modifiers = 0;
    std::string key;  // X keysym name: "grave", "a", "F5", "Return"
    bool operator==(const ShortcutKey&) const = default;
};

// "CommandOrControl+`" -> Control + grave. Modifiers and key names ignore case.
Result<ShortcutKey> parse_shortcut(std::string_view text);

// The platform side: takes a key combination from the whole desktop. Events come back through the
// service's key_event. Implemented over X11 by the desktop shell; tests use a double.
class ShortcutGrabber {
public:
    virtual ~ShortcutGrabber() = default;
    // An id for key_event, or an error; a combination that another program holds gives an error
    // containing "already registered".
    virtual Result<std::uint32_t> grab(const ShortcutKey& key) = 0;
    virtual void ungrab(std::uint32_t id) = 0;
};

class ShortcutService {
public:
    void set_grabber(ShortcutGrabber* grabber);

    // All or nothing: a failure leaves none of the texts registered.
    Status register_shortcuts(const std::vector<std::string>& texts, std::shared_ptr<PageChannel> channel);
    // Texts that are not registered are passed over.
    Status unregister_shortcuts(const std::vector<std::string>& texts);
    Status unregister_all();
    Result<bool> is_registered(std::string_view text);

    // From the grabber, on any thread. Repeats of a press while the key is held are dropped, as is a
    // release without a press.
    void key_event(std::uint32_t id, bool pressed);

private:
    struct Registration {
        std::string text;
        ShortcutKey key;
        std::shared_ptr<PageChannel> channel;
        bool down = false;
    };
    std::mutex mutex_;
    ShortcutGrabber* grabber_ = nullptr;
    std::map<std::uint32_t, Registration> registrations_;
};

}  // namespace zonvo
