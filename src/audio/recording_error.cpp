/*
 * Turns the free-text errors of the recording code into something the page can act on.
 * classify_recording_error picks a type and a user message by searching the text, and the result
 * is sent as the "recording-error" event. The same classification supplies the "kind" attached to
 * a failed command, after the two texts for an empty recording have been singled out. Rewording an
 * error elsewhere can therefore change its type here.
 */
#include "audio/recording_error.h"

#include "audio/capture_steps.h"

namespace zonvo {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string_view type_text(RecordingErrorType type) {
    switch (type) {
        case RecordingErrorType::NoMicrophone: return "no_microphone";
        case RecordingErrorType::MicrophoneNotFound: return "microphone_not_found";
        case RecordingErrorType::MicrophoneBusy: return "microphone_busy";
        case RecordingErrorType::PermissionDenied: return "permission_denied";
        case RecordingErrorType::AlreadyRecording: return "already_recording";
        case RecordingErrorType::Unknown: return "unknown";
    }
    // Reached only by a value outside the enumerators, which a cast could produce.
    return "unknown";
}

}  // namespace

// The order of the tests matters when a text fits several: "permission denied, device busy"
// becomes PermissionDenied, because the busy test comes later.
RecordingError classify_recording_error(std::string_view error, const std::optional<std::string>& device_name) {
    if (contains(error, "No input device available")) {
        return {RecordingErrorType::NoMicrophone, std::nullopt,
                "No microphone found. Please connect a microphone and try again."};
    }
    if (contains(error, "not found")) {
        // The name comes from the caller, not from the error text; without one the message says
        // 'Unknown'.
        std::string name = device_name.value_or("Unknown");
        return {RecordingErrorType::MicrophoneNotFound, name,
                "Selected microphone '" + name + "' is no longer available. Using system default."};
    }
    if (contains(error, "Already recording")) {
        return {RecordingErrorType::AlreadyRecording, std::nullopt, "A recording is already in progress."};
    }
    if (contains(error, "permission") || contains(error, "Permission") || contains(error, "access")) {
        return {RecordingErrorType::PermissionDenied, std::nullopt,
                "Microphone access denied. Please allow microphone access in system settings."};
    }
    if (contains(error, "busy") || contains(error, "in use") || contains(error, "exclusive")) {
        return {RecordingErrorType::MicrophoneBusy, std::nullopt,
                "Microphone is in use by another application. Please close other apps using the microphone."};
    }
    // The original text is kept in the message, since no type describes it.
    return {RecordingErrorType::Unknown, std::nullopt, "Recording failed: " + std::string(error)};
}

Json recording_error_json(const RecordingError& error) {
    Json out = Json::object();
    out["type"] = type_text(error.type);
    if (error.type == RecordingErrorType::MicrophoneNotFound) out["device_name"] = error.device_name.value_or("Unknown");
    out["message"] = error.message;
    return out;
}

Status emit_recording_error(App& app, const RecordingError& error) {
    // Without an event sink the page cannot be told, and the caller gets a failure it may ignore,
    // as the start commands do.
    if (!app.events) return fail("Failed to emit recording-error: no event sink");
    return app.events->emit("recording-error", recording_error_json(error));
}

std::string_view recording_failure_kind(std::string_view error) {
    // Compared whole, not by substring: the no-speech text begins with the no-audio text, so a
    // search for the latter would match both.
    if (error == kNoSpeechDetected) return "no_speech";
    if (error == kNoAudioRecorded) return "no_audio";
    // Passing no device name is enough, as it affects only the name and message, which are dropped
    // here. The returned view points at a string literal and outlives the temporary error.
    return type_text(classify_recording_error(error, std::nullopt).type);
}

Json recording_failure_details(std::string_view error) {
    // For example, "Already recording" gives {"kind": "already_recording"}.
    return Json{{"kind", recording_failure_kind(error)}};
}

}  // namespace zonvo
