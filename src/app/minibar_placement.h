#pragma once
// Where the minibar goes: the bottom-right corner of the chosen monitor, margins scaled by the
// monitor's scale factor.
#include <cstdint>

#include "core/app.h"
#include "core/result.h"
#include "core/shell.h"

namespace zonvo {

inline constexpr double kMinibarMargin = 20;
inline constexpr double kMinibarBottomOffset = 52;
inline constexpr double kMinibarSecondBottomOffset = 12;

// Towards zero, beyond the 32-bit range the nearest limit, not a number 0.
std::int32_t cut_to_i32(double value);

struct WindowPosition {
    std::int32_t x = 0, y = 0;
    bool operator==(const WindowPosition&) const = default;
};

// Kept wholly on the monitor, whatever the margins would give.
WindowPosition minibar_position(const MonitorGeometry& monitor, PhysicalSize outer);

// Places the window "minibar" on the primary monitor (else the one holding it, else the first).
Status position_minibar(App& app);

}  // namespace zonvo
