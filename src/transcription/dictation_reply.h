#pragma once
// The last step of every command that ends a dictation (plain, voice-activated, streaming).
#include <cstdint>

#include "core/app_state.h"
#include "transcription/transcription_result.h"

namespace zonvo {

// When a newer dictation has begun since the one of `turn` (core/dictation_turn.h), the result
// keeps its text and its history row but is not to be pasted: `should_inject` becomes false.
// Logs the outcome either way, with the text's length and never the text.
void settle_dictation_reply(AppState& state, std::uint64_t turn, TranscriptionResult& result);

}  // namespace zonvo
