#pragma once
// A recording failure as the front-end is told of it: the event "recording-error" with a type the
// page can act on and a message for the user.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/json.h"

namespace zonvo {

enum class RecordingErrorType : std::uint8_t {
    NoMicrophone,
    MicrophoneNotFound,
    MicrophoneBusy,
    PermissionDenied,
    AlreadyRecording,
    Unknown,
};

struct RecordingError {
    RecordingErrorType type = RecordingErrorType::Unknown;
    std::optional<std::string> device_name;  // set for MicrophoneNotFound only
    std::string message;
};

// Case-sensitive substring tests in a fixed order; the first that matches decides.
RecordingError classify_recording_error(std::string_view error, const std::optional<std::string>& device_name);

// {"type": ..., "device_name": ... (missing microphone only), "message": ...}
Json recording_error_json(const RecordingError& error);

Status emit_recording_error(App& app, const RecordingError& error);

// The kind the page words a failed recording by (the "kind" of a command's error record):
// "no_audio" and "no_speech" for the workers' texts of an empty recording, else the `type` of
// classify_recording_error ("no_microphone", ...).
std::string_view recording_failure_kind(std::string_view error);
// {"kind": recording_failure_kind(error)}, for Invocation::error_details.
Json recording_failure_details(std::string_view error);

}  // namespace zonvo
