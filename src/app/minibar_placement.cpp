/*
 * Works out where the minibar goes and moves its window there. The monitor and the window's outer
 * size are asked for first, then the position is computed from these alone and clamped to the
 * monitor. A failed query ends the placement before the window is moved.
 */
#include "app/minibar_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zonvo {

namespace {

// Two's-complement wrapping, as the placement is defined in 32-bit arithmetic.
std::int32_t wrap(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// No part of a window placed at `at` ends outside the monitor's span [start, start + span); a
// window larger than the monitor keeps its top-left corner on it.
std::int32_t keep_within(std::int32_t at, std::int32_t start, std::uint32_t span,
                         std::uint32_t size) {
    // A window larger than the monitor makes this smaller than the start: 0 + 1920 - 2000 gives
    // -80. The outer max then returns 0, which is why the start is applied last.
    const std::int64_t last = static_cast<std::int64_t>(start) + span - size;
    return static_cast<std::int32_t>(
        std::max<std::int64_t>(start, std::min<std::int64_t>(at, last)));
}

// An error from the primary query ends the search; errors from the two later queries only lead on
// to the next choice.
Result<MonitorGeometry> choose_monitor(WindowHost& windows) {
    auto primary = windows.primary_monitor("minibar");
    if (!primary) return fail(primary.error());
    if (*primary) return **primary;
    if (auto current = windows.current_monitor("minibar"); current && *current) return **current;
    if (auto all = windows.available_monitors("minibar"); all && !all->empty()) return all->front();
    return fail("No monitor found");
}

}  // namespace

std::int32_t cut_to_i32(double value) {
    // NaN fails both range tests below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(std::trunc(value));
}

// On a 1920x1080 monitor at 0,0 with scale 1, a 200x40 window gets x = 1920 - (200 + 20) = 1700
// and y = 1080 - (40 + 12 + 52) = 976.
WindowPosition minibar_position(const MonitorGeometry& m, PhysicalSize outer) {
    std::int32_t a = cut_to_i32(kMinibarMargin * m.scale_factor);
    std::int32_t b = cut_to_i32(kMinibarBottomOffset * m.scale_factor);
    std::int32_t c = cut_to_i32(kMinibarSecondBottomOffset * m.scale_factor);
    std::int32_t mw = wrap(m.width), mh = wrap(m.height);
    std::int32_t w = wrap(outer.width), h = wrap(outer.height);
    std::int32_t x = wrap(static_cast<std::int64_t>(m.x) + mw - wrap(static_cast<std::int64_t>(w) + a));
    std::int32_t y = wrap(static_cast<std::int64_t>(m.y) + mh - wrap(static_cast<std::int64_t>(h) + c + b));
    return {keep_within(x, m.x, m.width, outer.width), keep_within(y, m.y, m.height, outer.height)};
}

Status position_minibar(App& app) {
    if (!app.windows || !app.windows->exists("minibar")) return fail("Minibar window not found");
    auto monitor = choose_monitor(*app.windows);
    if (!monitor) return fail(monitor.error());
    auto size = app.windows->outer_size("minibar");
    if (!size) return fail(size.error());
    auto pos = minibar_position(*monitor, *size);
    return app.windows->set_position("minibar", pos.x, pos.y);
}

}  // namespace zonvo
