#pragma once
// The end shared by both streaming stops (the live cloud stream and the local preview): once the
// recording is over and its final text is known, that text becomes the reply as a dictation.
#include <cstdint>
#include <string>

#include "core/app.h"
#include "transcription/transcription_result.h"

namespace zonvo {

// Classifies the foreground application now, then reads `llm_processing`, `command_mode`,
// `smart_formatting` and `privacy_mode`. An empty text gives the unsuccessful empty reply.
// Otherwise: built-in voice commands are carried out and end the dictation there (AI and custom
// commands go on as dictation, nothing asks the language model), the rule-based clean-up, smart
// formatting, the history row with the text before snippet expansion and "history-updated" (both
// left out in privacy mode, which changes nothing else here), then snippets are expanded into the
// reply. Blocks while the database answers; never fails.
TranscriptionResult finish_streaming_dictation(App& app, std::string final_text,
                                               std::uint64_t duration_ms);

}  // namespace zonvo
