#pragma once
#include "core/dispatcher.h"

namespace zonvo {

// set_minibar_visible_boxes { boxes: [{x, y, width, height, radius?}] }: where the calling window's
// page paints, in its pixels. A desktop that cannot blend the see-through minibar with what lies
// below shows that window only there; elsewhere nothing is drawn and clicks reach the window below.
Result<Json> set_minibar_visible_boxes_command(Invocation& inv);

}  // namespace zonvo
