#pragma once
// Process-wide state: every member behind its own mutex, never one lock over the whole.
// Whoever holds two members at once takes them in declaration order (whisper_context before
// whisper_context_model).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/app_context.h"
#include "core/audio_recorder.h"
#include "core/channel.h"
#include "core/guarded.h"
#include "core/modes.h"

namespace zonvo {

// Owned by the transcription subsystem; AppState only keeps them alive.
struct DeepgramStream;
struct WhisperContext;
struct LocalPreview;

enum class LocalModel : std::uint8_t { Speed = 0, Quality = 1 };

struct AppState {
    Guarded<AudioRecorder> recorder;
    Guarded<std::string> groq_api_key;
    Guarded<std::string> deepgram_api_key;
    Guarded<AppContext> app_context;
    Guarded<std::shared_ptr<DeepgramStream>> live_session;
    Guarded<std::shared_ptr<WhisperContext>> whisper_context;
    Guarded<std::optional<std::string>> local_preview_text;
    Guarded<std::shared_ptr<LocalPreview>> local_preview;
    Guarded<bool> llm_processing{true};
    Guarded<bool> command_mode{true};
    Guarded<RecordingMode> recording_mode{RecordingMode::PushToTalk};
    Guarded<bool> smart_formatting{true};
    Guarded<TranscriptionMode> transcription_mode{TranscriptionMode::CloudGroq};
    Guarded<bool> privacy_mode{false};
    Guarded<std::optional<LocalModel>> whisper_context_model;
    // The newest dictation's turn (core/dictation_turn.h); 0 before the first.
    Guarded<std::uint64_t> dictation_turn{0};
};

}  // namespace zonvo
