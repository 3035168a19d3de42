#include "transcription/streaming_transcript.h"

namespace zonvo {

// Sends recognised words to the app's event sink as JSON.
Json streaming_transcript_to_json(const StreamingTranscriptPayload& payload) {
    Json json = Json::object();
    json["text"] = payload.text;
    json["is_final"] = payload.is_final;
    return json;
}

Status emit_streaming_transcript(App& app, StreamingTranscriptPayload payload) {
    // Without a sink the words are dropped and the call still counts as a success.
    if (app.events == nullptr) return ok();
    return app.events->emit("streaming-transcript", streaming_transcript_to_json(payload));
}

}  // namespace zonvo
