#pragma once
// The command that ends a plain or voice-activated dictation.
#include "core/dispatcher.h"

namespace zonvo {

// Asynchronous: runs the after-recording pipeline and replies with its TranscriptionResult.
Result<Json> stop_recording_command(Invocation& inv);

}  // namespace zonvo
