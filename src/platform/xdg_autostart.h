#pragma once
// Start at login through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/<app id>.desktop.
#include <filesystem>
#include <string>
#include <vector>

#include "core/shell.h"

namespace zonvo {

class XdgAutostart : public AutostartService {
public:
    // `executable` and `arguments` make the entry's command line ("--minimized" at login).
    XdgAutostart(std::filesystem::path executable, std::vector<std::string> arguments);
    Result<bool> is_enabled() override;
    Status enable() override;
    Status disable() override;

    static Result<std::filesystem::path> entry_path();

private:
    std::filesystem::path executable_;
    std::vector<std::string> arguments_;
};

}  // namespace zonvo
