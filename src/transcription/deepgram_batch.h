#pragma once
// Speech to text through Deepgram's pre-recorded API: the whole WAV as the body, up to four
// attempts.
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "transcription/cloud_request.h"
#include "transcription/transcription_error.h"

namespace zonvo {

inline constexpr std::string_view kDeepgramListenTarget =
    "/v1/listen?model=nova-2&language=en&punctuate=true&smart_format=true";

// The first alternative of the first channel exactly as Deepgram sent it; empty when there is none.
TranscriptOutcome transcribe_deepgram(
    std::span<const std::uint8_t> audio, std::string_view api_key,
    std::chrono::milliseconds timeout = kTranscriptionRequestTimeout);

}  // namespace zonvo
