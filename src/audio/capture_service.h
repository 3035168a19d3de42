#pragma once
// The capture layer every recording and microphone command uses: the sound server by default;
// tests put a double in its place before they record.
#include <memory>

#include "platform/audio_capture.h"

namespace zonvo {

std::shared_ptr<AudioCapture> audio_capture();
void set_audio_capture(std::shared_ptr<AudioCapture> capture);

}  // namespace zonvo
