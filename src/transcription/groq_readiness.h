#pragma once
// Whether a dictation in the CloudGroq mode can be started at all.
#include "core/dispatcher.h"

namespace zonvo {

// True with an own Groq key; without one, true only when the build (or its override) has the
// service's own transcription endpoint, which then transcribes. A build without that endpoint
// would otherwise record only to fail on a connection that cannot exist.
Result<Json> has_api_key_command(Invocation& inv);

}  // namespace zonvo
