#pragma once
// Global shortcuts that pages register: each registered key combination reports one "Pressed"
// when it goes down (none while it is held) and one "Released" when it is let go, to the channel
// of the page that registered it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/shell.h"
#include "shell/page_channel.h"

namespace zonvo {

enum ShortcutModifier : std::uint32_t {
    kModShift = 1u << 0,
    kModControl = 1u << 1,
    kModAlt = 1u << 2,
    kModSuper = 1u << 3,
};

// The settings window takes a hotkey's letters from what the layout types and every other key from
// its place on the keyboard (the key left of 1 is "`" whatever the layout prints on it), so a grab
// has to find each key the same way.
struct ShortcutKey {
    std::uint32_t modifiers = 0;
    std::string key;  // X keysym name: "grave", "a", "F5", "Return"
    std::string
        position;  // XKB key name of the key's place on a US keyboard: "TLDE", "AC01", "FK05"
    // Letters: the key that types `key` on the current layout, else the one at `position`.
    // Everything else: the key at `position`, else the one that types `key`.
    bool follows_layout = false;
    bool operator==(const ShortcutKey&) const = default;
};

// "CommandOrControl+`" -> Control + grave at TLDE. Modifiers and key names ignore case.
Result<ShortcutKey> parse_shortcut(std::string_view text);

// The punctuation keys a hotkey names by what a US keyboard prints on them, with their places.
// Other layouts print other characters there ("^" on the German key left of 1).
struct PlacedKey {
    std::string_view name;      // "`"
    std::string_view position;  // "TLDE"
};
std::span<const PlacedKey> punctuation_keys();

// The platform side: takes a key combination from the whole desktop. Events come back through the
// service's key_event. Implemented over X11 by the desktop shell; tests use a double.
class ShortcutGrabber {
public:
    virtual ~ShortcutGrabber() = default;
    // An id for key_event, or an error; a combination that another program holds gives an error
    // containing "already registered".
    virtual Result<std::uint32_t> grab(const ShortcutKey& key) = 0;
    virtual void ungrab(std::uint32_t id) = 0;
    // What the current layout prints on the keys at these places (none where it is not known).
    virtual std::vector<std::optional<std::string>> labels_at(
        const std::vector<std::string>& positions) {
        return std::vector<std::optional<std::string>>(positions.size());
    }
};

class ShortcutService : public ShortcutState {
  public:
    void set_grabber(ShortcutGrabber* grabber);

    // All or nothing: a failure leaves none of the texts registered.
    Status register_shortcuts(const std::vector<std::string>& texts, std::shared_ptr<PageChannel> channel);
    // Texts that are not registered are passed over.
    Status unregister_shortcuts(const std::vector<std::string>& texts);
    Status unregister_all();
    Result<bool> is_registered(std::string_view text);

    std::vector<std::string> held_by(std::string_view label) override;
    std::optional<std::string> refusal(std::string_view text) override;
    std::map<std::string, std::string> key_labels() override;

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
    // The last text whose registration failed, and why; forgotten once that text is registered.
    std::optional<std::pair<std::string, std::string>> refusal_;
};

}  // namespace zonvo
