/*
 * Supplies the default answers for the optional shell calls, so a shell overrides only what it can
 * do. Most defaults fail with a text naming the window and the feature, while visible boxes are
 * accepted and ignored and tray availability is reported as unknown.
 */
#include "core/shell.h"

namespace zonvo {

namespace {
// unsupported("dragging", "main") gives "Window main: dragging is not supported by this shell".
std::string unsupported(std::string_view what, std::string_view label) {
    return "Window " + std::string(label) + ": " + std::string(what) + " is not supported by this shell";
}
}  // namespace

Result<PhysicalSize> WindowHost::outer_size(std::string_view label) { return fail(unsupported("size query", label)); }

// Fails rather than returning an empty optional, so callers can tell an unsupported query from a
// successful one without a monitor.
Result<std::optional<MonitorGeometry>> WindowHost::current_monitor(std::string_view label) {
    return fail(unsupported("monitor query", label));
}

Result<std::vector<MonitorGeometry>> WindowHost::available_monitors(std::string_view label) {
    return fail(unsupported("monitor query", label));
}

Status WindowHost::set_event_handler(std::string_view label, WindowEventHandler) {
    return fail(unsupported("window events", label));
}

Status WindowHost::start_dragging(std::string_view label) { return fail(unsupported("dragging", label)); }

Status WindowHost::toggle_maximize(std::string_view label) { return fail(unsupported("maximizing", label)); }

Status WindowHost::set_visible_boxes(std::string_view, std::vector<VisibleBox>) { return ok(); }

std::optional<bool> TrayHost::tray_available() { return std::nullopt; }

}  // namespace zonvo
