#pragma once
// Speech to text through Groq: a multipart upload of the whole recording, up to four attempts.
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "transcription/cloud_request.h"
#include "transcription/transcription_error.h"

namespace zonvo {

inline constexpr std::string_view kGroqTranscriptionPath = "/openai/v1/audio/transcriptions";
inline constexpr std::string_view kGroqTranscriptionModel = "whisper-large-v3-turbo";

// The transcript exactly as Groq sent it, untrimmed.
TranscriptOutcome transcribe_groq(std::span<const std::uint8_t> audio, std::string_view api_key,
                                  std::chrono::milliseconds timeout = kTranscriptionRequestTimeout);

}  // namespace zonvo
