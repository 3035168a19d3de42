#pragma once
// Commands of the microphone end: starting a plain or a voice-activated recording, following the
// latter, and choosing the microphone.
#include <optional>
#include <string>

#include "audio/capture_steps.h"
#include "core/dispatcher.h"

namespace zonvo {

Result<Json> start_recording_command(Invocation& inv);
Result<Json> start_vad_recording_command(Invocation& inv);
Result<Json> poll_vad_status_command(Invocation& inv);
Result<Json> get_audio_devices_command(Invocation& inv);
Result<Json> check_microphone_available_command(Invocation& inv);
Result<Json> get_selected_microphone_command(Invocation& inv);
Result<Json> set_selected_microphone_command(Invocation& inv);

// Tells the windows at once, with "recording-error", that a recording's microphone could not be
// opened (classified as by start_recording), rather than only at its stop.
OpenFailureCallback report_open_failure(App& app, std::optional<std::string> device_name);

// The stored `selected_microphone` when it is a string; none when missing or of another type.
Result<std::optional<std::string>> read_selected_microphone(App& app);

}  // namespace zonvo
