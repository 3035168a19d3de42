#pragma once
// "streaming-transcript": the words recognised so far while a dictation is being spoken, sent by
// the live cloud stream and by the local preview.
#include <string>

#include "core/app.h"
#include "core/json.h"
#include "core/result.h"

namespace zonvo {

struct StreamingTranscriptPayload {
    std::string text;
    bool is_final = false;  // the text will not change any more
};

// {"text": ..., "is_final": ...} in that order.
Json streaming_transcript_to_json(const StreamingTranscriptPayload& payload);

// To every window; callable from any thread. Callers may ignore a failure.
Status emit_streaming_transcript(App& app, StreamingTranscriptPayload payload);

}  // namespace zonvo
