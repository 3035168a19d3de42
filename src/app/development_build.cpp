#include "app/app_configuration.h"

namespace zonvo {

// Alone in its file so that the setting is one compile definition of one small object.
bool development_build() {
#if defined(ZONVO_DEV_SERVER) && ZONVO_DEV_SERVER
    return true;
#else
    return false;
#endif
}

}  // namespace zonvo
