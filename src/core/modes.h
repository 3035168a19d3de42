#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zonvo {

enum class RecordingMode : std::uint8_t { PushToTalk = 0, Toggle = 1, VoiceActivated = 2 };
enum class TranscriptionMode : std::uint8_t { Local = 0, CloudGroq = 1, CloudDeepgram = 2 };

std::string_view recording_mode_text(RecordingMode mode);
std::string_view transcription_mode_text(TranscriptionMode mode);

// "CloudGroq" -> CloudGroq; "CloudDeepgram" and the older "CloudOpenAI" -> CloudDeepgram; any other
// text -> Local. Exact and case-sensitive.
TranscriptionMode transcription_mode_from_text(std::string_view text);

// Loading rule: "Toggle" and "VoiceActivated" as named, anything else PushToTalk.
RecordingMode recording_mode_from_stored_text(std::string_view text);

// Setter rule: only the three exact names are accepted.
std::optional<RecordingMode> recording_mode_from_exact_text(std::string_view text);

inline constexpr std::string_view kDefaultHotkey = "CommandOrControl+`";

}  // namespace zonvo
