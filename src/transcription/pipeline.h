#pragma once
// What happens after a plain or voice-activated recording ends: stop the recorder, transcribe
// with the engine the settings pick, recognise voice commands, clean up, expand snippets, format,
// keep the dictation in the history and report the timings.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/json.h"
#include "core/modes.h"
#include "core/result.h"
#include "store/history.h"
#include "transcription/dictation_failure.h"
#include "transcription/transcription_error.h"
#include "transcription/transcription_result.h"

namespace zonvo {

// The bracketed messages of the failures a user can act on.
inline constexpr std::string_view kNoDeepgramKeyMessage =
    "[No Deepgram API key configured - go to Settings]";
inline constexpr std::string_view kModelMissingMessage = "[Model not downloaded - go to Settings]";
inline constexpr std::string_view kNoConnectionMessage =
    "[No internet connection. Try switching to Local transcription in Settings]";

// A transcript is cut to this many bytes before anything else reads it.
inline constexpr std::size_t kMaxRawTextBytes = 10'000;

// Runs inside the task of `stop_recording`, blocking its runtime thread while the recorder, the
// engine, the network and the database answer.
std::expected<TranscriptionResult, DictationFailure> run_transcription_pipeline(App& app);

// Stages shared by every stop command.

// Smart formatting with nothing known of the insertion point: the text to paste, with a blank in
// front when formatting asks for one. The period goes in chats.
std::string format_for_insertion(std::string_view text, AppCategory category);

// Writes the history row (a failure is logged and the dictation goes on), then tells the windows
// with "history-updated" either way.
void record_history(App& app, HistoryEntry entry);

// The database keeps signed milliseconds; what does not fit is kept as the largest.
std::int64_t history_duration_ms(std::uint64_t duration_ms);

struct LatencyReport {
    TranscriptionMode mode = TranscriptionMode::CloudGroq;
    std::uint64_t audio_ms = 0;
    std::uint64_t transcribe_ms = 0;
    std::uint64_t llm_ms = 0;
    std::uint64_t total_ms = 0;
};
// {"mode": "local" | "groq" | "deepgram", "audio_ms", "transcribe_ms", "llm_ms", "total_ms"}
Json latency_report_to_json(const LatencyReport& report);

// ---- pieces exposed for tests and the benchmark ----

// The first `max_bytes` bytes, moved back to the start of a character that would be split.
std::string_view cut_at_character_boundary(std::string_view text, std::size_t max_bytes);

// Seconds (as the recorder measures them) to whole milliseconds: truncated, 0 for negative or
// NaN, the largest value for what does not fit.
std::uint64_t duration_ms_from_secs(float seconds);

// Only a failure to reach the service reads as a connection problem; a refusal by the service
// (key, rate, server error) is shown as what it is.
bool is_connection_problem(const TranscriptionError& error);

}  // namespace zonvo
