#pragma once
// Whether the desktop shows the tray icon that AppIndicator makes. The icon goes to a
// StatusNotifierWatcher on the session bus when one runs, and is shown while a host (a panel's
// tray) is registered with it; without a watcher it falls back to an XEmbed system tray, there when
// a client owns the X selection _NET_SYSTEM_TRAY_S<screen>. Both can change while the app runs (a
// panel restarts, an extension is switched on), and are followed.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

typedef struct _GDBusConnection GDBusConnection;

namespace zonvo {

struct TrayFacts {
    bool watcher = false;       // a StatusNotifierWatcher owns its name on the session bus
    bool watcher_host = false;  // ... and says a host shows the items registered with it
    bool xembed_tray = false;   // a client owns the XEmbed system-tray selection
};

// Whether the icon is shown somewhere: AppIndicator falls back to the XEmbed tray only while no
// watcher runs.
bool tray_shown(const TrayFacts& facts);

class TrayPresence {
  public:
    using Handler = std::function<void(bool available)>;

    // Follows both on the default GLib main context, calling `on_change` there once the answer is
    // known and each time it changes. `bus` may be null (no session bus, so no watcher); `display`
    // names the X display ("" for $DISPLAY).
    static Result<std::unique_ptr<TrayPresence>> start(GDBusConnection* bus,
                                                       const std::string& display,
                                                       Handler on_change);
    ~TrayPresence();
    TrayPresence(const TrayPresence&) = delete;
    TrayPresence& operator=(const TrayPresence&) = delete;

    // None until the session bus has answered.
    std::optional<bool> available() const;

    struct State;

  private:
    explicit TrayPresence(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace zonvo
