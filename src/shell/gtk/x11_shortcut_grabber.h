#pragma once
// Global shortcuts over X11: passive key grabs on the root window (one per lock-modifier variant,
// so Caps Lock and Num Lock do not get in the way), on a connection of our own whose auto-repeat
// is detectable, so a held key gives one press and one release. A letter is grabbed on the key that
// types it on the current layout; every other key on its place (XKB key name), as the settings
// window captured it. All X calls run on one thread.
#include <cstdint>
#include <functional>
#include <memory>

#include "core/result.h"
#include "shell/global_shortcuts.h"

namespace zonvo {

// Called on the grabber's thread for every press and release of a grabbed combination.
using KeyEventSink = std::function<void(std::uint32_t id, bool pressed)>;

class X11ShortcutGrabber : public ShortcutGrabber {
public:
    static Result<std::unique_ptr<X11ShortcutGrabber>> start(KeyEventSink sink);
    ~X11ShortcutGrabber() override;

    Result<std::uint32_t> grab(const ShortcutKey& key) override;
    void ungrab(std::uint32_t id) override;
    std::vector<std::optional<std::string>> labels_at(
        const std::vector<std::string>& positions) override;

    struct Impl;

private:
    explicit X11ShortcutGrabber(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zonvo
