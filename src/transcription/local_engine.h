#pragma once
// The local speech engine: whisper.cpp on the processor, one cached model in AppState shared by
// every dictation, and the two ways in: a whole WAV recording or a buffer of 16 kHz samples.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/app_state.h"
#include "core/result.h"
#include "transcription/transcription_error.h"

struct whisper_context;

namespace zonvo {

// A loaded model (without a decoding state). Freed when the last holder lets go, so a
// transcription running on a replaced or emptied cache finishes normally.
struct WhisperContext {
    whisper_context* ctx = nullptr;
    explicit WhisperContext(whisper_context* c) : ctx(c) {}
    ~WhisperContext();
    WhisperContext(const WhisperContext&) = delete;
    WhisperContext& operator=(const WhisperContext&) = delete;
};

// The cached context for the model choice, reading the file only when the cache holds another
// choice or none. Holds whisper_context, then whisper_context_model, for the whole call.
Result<std::shared_ptr<WhisperContext>> load_whisper_model(AppState& state, LocalModel model,
                                                           std::string_view file_name,
                                                           std::filesystem::path models_folder);

// 16 kHz mono samples, decoded as one segment (the streaming preview). No samples: empty text.
TranscriptOutcome transcribe_samples(std::shared_ptr<WhisperContext> context,
                                     std::vector<float> samples);

// A whole recording as WAV bytes (at most 100 MiB); any rate from 8 to 192 kHz, mono or stereo.
TranscriptOutcome transcribe_wav_bytes(std::shared_ptr<WhisperContext> context,
                                       std::vector<std::uint8_t> wav);

// Gives the memory of finished decodings back to the system. transcribe_wav_bytes does so itself;
// the streaming preview, which decodes again and again, calls it once it ends.
void give_back_decoding_memory();

// Start-up task: after the delay, loads the stored mode's model when the stored transcription mode
// is local and the file is present, reporting "whisper-model-loading" and then
// "whisper-model-loaded" or "whisper-model-load-error". Returns at once; the work runs on the
// app's async runtime.
void preload_whisper_model(App& app, std::chrono::milliseconds delay = std::chrono::seconds(2));

// ---- pieces exposed for tests and the benchmark ----

inline constexpr std::size_t kMaxWavBytes = 104'857'600;

// Threads per decoding: half the logical processors, clamped to 4..8; 4 when none are reported.
int engine_thread_count(unsigned logical_processors);

// Steps before decoding: size cap, WAV parsing, header checks, down-mix and resampling to 16 kHz.
std::expected<std::vector<float>, TranscriptionError> wav_bytes_to_engine_samples(
    std::span<const std::uint8_t> wav);

std::vector<float> downmix_to_mono(std::vector<float> samples, std::uint16_t channels);
std::vector<float> resample_to_16k(const std::vector<float>& samples, std::uint32_t rate);

// Joins segment texts without separators, leaving out absent and non-UTF-8 ones, and trims.
std::string join_segment_texts(std::span<const char* const> segments);

// The engine's wording for a whisper_full return code.
std::string whisper_full_error_text(int code);

}  // namespace zonvo
