#pragma once
// "streaming-status": how the live stream's connection stands, for the minibar, which tells the
// user of an "error" in words chosen by its kind and service.
#include <optional>
#include <string>

#include "core/app.h"
#include "core/json.h"
#include "core/result.h"
#include "transcription/transcription_error.h"

namespace zonvo {

struct StreamingStatusPayload {
    std::string status;  // "connecting", "connected", "error" or "disconnected"
    std::optional<std::string> error;
    // Of an "error": the failure's kind as the commands' error records name it ("network_error")
    // and the service ("deepgram"); empty otherwise.
    std::string kind;
    std::string service;
};

// The "error" status of a live stream whose connection failed under the dictation.
StreamingStatusPayload streaming_error_status(const TranscriptionError& failure);

// {"status": ...} with "error" after it only when there is one, then "kind" and "service" when
// they are known.
Json streaming_status_to_json(const StreamingStatusPayload& payload);

// To every window; callable from any thread. Callers ignore a failure.
Status emit_streaming_status(App& app, const StreamingStatusPayload& payload);

}  // namespace zonvo
