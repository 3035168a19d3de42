#pragma once
// What the back end needs of the desktop shell, as narrow interfaces so that the real GTK shell,
// the headless shell and test doubles can stand behind them.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
};

// Start at login.
class AutostartService {
public:
    virtual ~AutostartService() = default;
    virtual Result<bool> is_enabled() = 0;
    virtual Status enable() = 0;
    virtual Status disable() = 0;
};

struct PackageInfo {
    std::string product_name = "Zonvo";
    std::optional<std::string> version;
};

}  // namespace zonvo
