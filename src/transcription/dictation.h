#pragma once
// One dictation as the pipeline carries it from stage to stage once the recording is in.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/app_context.h"
#include "core/modes.h"
#include "core/result.h"
#include "transcription/transcription_result.h"

namespace zonvo {

struct Dictation {
    std::chrono::steady_clock::time_point start;
    AppContext context;  // copied when the pipeline starts
    std::uint64_t duration_ms = 0;
    // Effective settings: privacy mode has already forced local transcription and switched
    // clean-up and voice commands off.
    TranscriptionMode mode = TranscriptionMode::CloudGroq;
    bool cleanup_enabled = true;
    bool commands_enabled = true;
    bool privacy = false;
    std::string groq_key;
    std::string deepgram_key;
    std::uint64_t audio_ms = 0;
    std::uint64_t transcribe_ms = 0;
};

// Everything after the transcription: the 10,000-byte cut, voice commands, clean-up, snippets,
// formatting, the history row and the two events.
Result<TranscriptionResult> finish_dictation(App& app, const Dictation& dictation,
                                             std::string_view transcript);

}  // namespace zonvo
