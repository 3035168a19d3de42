#pragma once
#include "core/app_config.h"

namespace zonvo {

// The app's fixed configuration: package information and the windows "main" and "minibar".
AppConfig build_app_config();

}  // namespace zonvo
