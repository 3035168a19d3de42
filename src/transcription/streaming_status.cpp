#include "transcription/streaming_status.h"

namespace zonvo {

Json streaming_status_to_json(const StreamingStatusPayload& payload) {
    Json out = Json::object();
    out["status"] = payload.status;
    if (payload.error) out["error"] = *payload.error;
    return out;
}

Status emit_streaming_status(App& app, const StreamingStatusPayload& payload) {
    if (app.events == nullptr) return fail("no event sink");
    return app.events->emit("streaming-status", streaming_status_to_json(payload));
}

}  // namespace zonvo
