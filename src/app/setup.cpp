#include "app/setup.h"

namespace zonvo {

Status setup_app(App& /*app*/) {
    return ok();
}

}  // namespace zonvo
