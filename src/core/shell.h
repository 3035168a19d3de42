#pragma once
// What the back end needs of the desktop shell, as narrow interfaces so that the real GTK shell,
// the headless shell and test doubles can stand behind them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace zonvo {

// Events to every window of the front-end.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual Status emit(std::string_view event, const Json& payload) = 0;
};

struct MonitorGeometry {
    std::int32_t x = 0, y = 0;             // physical pixels
    std::uint32_t width = 0, height = 0;   // physical pixels
    double scale_factor = 1.0;
};

struct PhysicalSize {
    std::uint32_t width = 0, height = 0;
};

// Where a window's page paints, in the page's pixels: a box with corners rounded by `radius`.
struct VisibleBox {
    double x = 0, y = 0, width = 0, height = 0, radius = 0;
    bool operator==(const VisibleBox&) const = default;
};

enum class WindowEvent : std::uint8_t {
    CloseRequested,
    // The window manager has put its frame around the window and said how wide it is: told once,
    // the first time. The window's outer size is known from then on.
    Framed,
};
// Returns true to cancel the default action of the event (a close that only hides).
using WindowEventHandler = std::function<bool(WindowEvent)>;

// Windows by label ("main", "minibar").
class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual bool exists(std::string_view label) = 0;
    virtual Status show(std::string_view label) = 0;
    virtual Status hide(std::string_view label) = 0;
    virtual Status set_focus(std::string_view label) = 0;
    virtual Result<bool> is_visible(std::string_view label) = 0;
    virtual Status set_position(std::string_view label, std::int32_t x, std::int32_t y) = 0;
    virtual Result<std::optional<MonitorGeometry>> primary_monitor(std::string_view label) = 0;

    // Shells that cannot answer these keep the defaults, which fail with a clear text.
    virtual Result<PhysicalSize> outer_size(std::string_view label);
    virtual Result<std::optional<MonitorGeometry>> current_monitor(std::string_view label);
    virtual Result<std::vector<MonitorGeometry>> available_monitors(std::string_view label);
    virtual Status set_event_handler(std::string_view label, WindowEventHandler handler);
    // Moves the window with the pointer while the left button stays down (drag region).
    virtual Status start_dragging(std::string_view label);
    virtual Status toggle_maximize(std::string_view label);
    // The boxes a see-through window's page paints. A shell whose see-through windows are always
    // blended with the desktop, or that shows no windows, has nothing to cut: the default accepts.
    virtual Status set_visible_boxes(std::string_view label, std::vector<VisibleBox> boxes);
};

// The tray icon with its menu. Items are shown in order; a menu click reports the item's id.
enum class TrayClick : std::uint8_t { LeftRelease, Other };
struct TrayItem {
    std::string id;
    std::string text;
};
struct TraySpec {
    std::vector<TrayItem> items;
    std::function<void(std::string_view id)> on_menu;
    std::function<void(TrayClick)> on_icon;
    // Whether the desktop shows the icon: once it is known, then each time a tray comes or goes
    // (a panel restarts). Without one, the menu cannot be reached.
    std::function<void(bool available)> on_available;
};
class TrayHost {
public:
    virtual ~TrayHost() = default;
    virtual Status create_tray(TraySpec spec) = 0;
    // Whether the desktop shows the icon now; none until that is known (or for a shell that
    // cannot tell).
    virtual std::optional<bool> tray_available();
};

// Start at login.
class AutostartService {
public:
    virtual ~AutostartService() = default;
    virtual Result<bool> is_enabled() = 0;
    virtual Status enable() = 0;
    virtual Status disable() = 0;
};

// The global shortcuts the pages hold, for the settings window to show which hotkey is in effect
// and why another is not.
class ShortcutState {
  public:
    virtual ~ShortcutState() = default;
    // The shortcut texts the page of window `label` holds now, oldest first.
    virtual std::vector<std::string> held_by(std::string_view label) = 0;
    // Why `text` could not be registered, when that was the last refusal and `text` has not been
    // registered since.
    virtual std::optional<std::string> refusal(std::string_view text) = 0;
    // What the current keyboard layout prints on the punctuation keys a hotkey names ("`" -> "^"
    // on a German keyboard); keys whose print is not known are left out.
    virtual std::map<std::string, std::string> key_labels() = 0;
};

struct PackageInfo {
    std::string product_name = "Zonvo";
    std::optional<std::string> version;
};

}  // namespace zonvo
