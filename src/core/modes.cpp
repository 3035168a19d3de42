/*
 * Maps the two mode enums to their text names and back. The writers and the parsers share the same
 * spellings, so a mode written out and parsed again is unchanged. Unknown text either falls back
 * to a mode or, in the exact parser, yields nothing.
 */
#include "core/modes.h"

namespace zonvo {

std::string_view recording_mode_text(RecordingMode mode) {
    switch (mode) {
        case RecordingMode::Toggle: return "Toggle";
        case RecordingMode::VoiceActivated: return "VoiceActivated";
        // Leaves the switch for the return below, which also gives a value outside the enumerators
        // a text.
        case RecordingMode::PushToTalk: break;
    }
    return "PushToTalk";
}

std::string_view transcription_mode_text(TranscriptionMode mode) {
    switch (mode) {
        case TranscriptionMode::Local: return "Local";
        case TranscriptionMode::CloudDeepgram: return "CloudDeepgram";
        case TranscriptionMode::CloudGroq: break;
    }
    return "CloudGroq";
}

TranscriptionMode transcription_mode_from_text(std::string_view text) {
    if (text == "CloudGroq") return TranscriptionMode::CloudGroq;
    if (text == "CloudDeepgram" || text == "CloudOpenAI") return TranscriptionMode::CloudDeepgram;
    return TranscriptionMode::Local;
}

RecordingMode recording_mode_from_stored_text(std::string_view text) {
    // "toggle" in lower case fails the exact match and so loads as PushToTalk.
    return recording_mode_from_exact_text(text).value_or(RecordingMode::PushToTalk);
}

std::optional<RecordingMode> recording_mode_from_exact_text(std::string_view text) {
    if (text == "PushToTalk") return RecordingMode::PushToTalk;
    if (text == "Toggle") return RecordingMode::Toggle;
    if (text == "VoiceActivated") return RecordingMode::VoiceActivated;
    return std::nullopt;
}

}  // namespace zonvo
