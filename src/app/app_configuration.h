#pragma once
#include "core/app_config.h"

namespace zonvo {

// The app's fixed configuration: package information and the windows "main" and "minibar".
AppConfig build_app_config();

// Whether this is a development build (ZONVO_DEV_SERVER in CMake, off by default): its windows
// load their pages from the front-end's development server instead of the embedded files.
bool development_build();

}  // namespace zonvo
