/*
 * Turns a failed transcription into an "error" status and sends statuses to the app's event sink
 * as JSON. transcription_failure supplies the text, kind and service.
 */
#include "transcription/streaming_status.h"

#include "transcription/dictation_failure.h"

namespace zonvo {

StreamingStatusPayload streaming_error_status(const TranscriptionError& failure) {
    DictationFailure told = transcription_failure(failure, kLiveService);
    return {"error", std::move(told.text), std::move(told.kind), std::move(told.service)};
}

Json streaming_status_to_json(const StreamingStatusPayload& payload) {
    Json out = Json::object();
    out["status"] = payload.status;
    if (payload.error) out["error"] = *payload.error;
    if (!payload.kind.empty()) out["kind"] = payload.kind;
    if (!payload.service.empty()) out["service"] = payload.service;
    return out;
}

Status emit_streaming_status(App& app, const StreamingStatusPayload& payload) {
    // Without a sink the caller gets a failure, unlike emit_streaming_transcript, which reports
    // success in the same case.
    if (app.events == nullptr) return fail("no event sink");
    return app.events->emit("streaming-status", streaming_status_to_json(payload));
}

}  // namespace zonvo
