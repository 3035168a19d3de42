#pragma once
// The application's fixed configuration, built in one step at start-up.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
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
    // Red, green, blue, alpha; none leaves the web view's default.
    std::optional<std::array<std::uint8_t, 4>> background_color;
};

// One directive of the pages' content security policy, sources in order.
struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};

struct WindowIcon {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

// The front-end files compiled into the program (defined by the shell's page server).
struct EmbeddedFiles;
// The permission manifests and the allowed-command table (defined by the shell's permissions).
struct PermissionData;

struct AppConfig {
    PackageInfo package;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::vector<CspDirective> csp;
    std::optional<WindowIcon> default_icon;
    const EmbeddedFiles* frontend_files = nullptr;
    // None: the shell's built-in permission data.
    const PermissionData* permissions = nullptr;
    // The front-end's development server; only a development build loads its pages from there.
    std::string dev_url = "http://127.0.0.1:5173";
    bool development_build = false;
    // Settings of the shell's services by name ("updater").
    std::map<std::string, Json, std::less<>> plugins;
};

inline constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

// Runs the builder on a thread of its own with an 8 MiB stack and waits for it at once; the
// configuration is one large value and the default thread stack is too small for building it.
Result<AppConfig> build_on_large_stack(const std::function<AppConfig()>& builder,
                                       std::size_t stack_bytes = kConfigThreadStack);

}  // namespace zonvo
