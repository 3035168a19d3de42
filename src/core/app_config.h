#pragma once
// The application's fixed configuration, built in one step at start-up.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/shell.h"

namespace zonvo {

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    double width = 800, height = 600;  // logical pixels
    std::optional<double> min_width, min_height;
    bool center = false;
    bool visible = true;
    bool focus = true;
    bool resizable = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool maximizable = true;
};

struct AppConfig {
    PackageInfo package;
    std::vector<WindowConfig> windows;
};

inline constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

// Runs the builder on a thread of its own with an 8 MiB stack and waits for it at once; the
// configuration is one large value and the default thread stack is too small for building it.
Result<AppConfig> build_on_large_stack(const std::function<AppConfig()>& builder,
                                       std::size_t stack_bytes = kConfigThreadStack);

}  // namespace zonvo
