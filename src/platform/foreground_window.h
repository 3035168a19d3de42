#pragma once
// The window that has the focus: its title and the executable of the process that owns it.
#include <string>

#include "core/result.h"

namespace zonvo {

struct ForegroundWindow {
    std::string title;            // UTF-8, as the window gives it
    std::string executable_path;  // full path of the owning process's executable
};

class ForegroundWindowSource {
public:
    virtual ~ForegroundWindowSource() = default;
    // Fails when no window has the focus or its title or owning process cannot be read.
    virtual Result<ForegroundWindow> query() = 0;
};

}  // namespace zonvo
