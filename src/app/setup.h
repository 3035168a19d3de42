#pragma once
#include "core/app.h"
#include "core/result.h"

namespace zonvo {

// Runs once when the loop starts, after the windows exist.
Status setup_app(App& app);

}  // namespace zonvo
