#pragma once
// Why a dictation ended without a result, as the command that stops it replies: the error text,
// and what the page words the failure by for the user (its kind, and the service it came from).
#include <string>
#include <string_view>

#include "core/json.h"
#include "transcription/transcription_error.h"

namespace zonvo {

struct DictationFailure {
    std::string text;
    // snake_case: a TranscriptionError variant ("authentication_failed") or a recording failure
    // ("no_microphone", "no_speech"); empty when the failure has no kind of its own.
    std::string kind;
    // "groq", "deepgram", "zonvo" (the service's own endpoint) or "local"; empty when no
    // transcription was tried.
    std::string service;
};

// The service of the live road: its failures are worded as a batch one of that service.
inline constexpr const char* kLiveService = "deepgram";

std::string_view transcription_error_kind(TranscriptionErrorKind kind);

// The display text of `error`, its kind (the cause it stands for, when it carries one) and the
// service.
DictationFailure transcription_failure(const TranscriptionError& error, std::string service);
// A failure of the recorder (stop_recorder's error text).
DictationFailure recorder_failure(std::string text);

// The members after "message" in the command's error record (Invocation::error_details): "kind"
// and "service", each only when known; null when neither is.
Json dictation_failure_details(const DictationFailure& failure);

}  // namespace zonvo
