#pragma once
// Transcription through the service's own endpoint: the WAV in Base64 inside a JSON body, with the
// provider the service is to use. One attempt, no provider key.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "transcription/cloud_request.h"
#include "transcription/transcription_error.h"

namespace zonvo {

inline constexpr std::string_view kServiceTranscribePath = "/api/transcribe";

// The transcript exactly as the service sent it in `text`.
TranscriptOutcome transcribe_proxy(
    std::span<const std::uint8_t> audio, std::string_view provider,
    std::chrono::milliseconds timeout = kTranscriptionRequestTimeout);

// RFC 4648 Base64 with padding and no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace zonvo
