#pragma once
// The failure of one transcription attempt, whatever engine or service produced it. Its display
// text is what reaches the user when no friendlier message replaces it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace zonvo {

enum class TranscriptionErrorKind : std::uint8_t {
    NoApiKey = 0,
    AuthenticationFailed,
    RateLimitExceeded,
    ModelNotDownloaded,
    NetworkError,
    TranscriptionFailed,
    InvalidAudio,
    ProviderNotAvailable,
    WebSocketError,
    StreamingError,
};

struct TranscriptionError {
    TranscriptionErrorKind kind = TranscriptionErrorKind::TranscriptionFailed;
    std::string detail;  // empty for NoApiKey
    // What a WebSocketError of the live stream stands for, when the other cloud clients raise the
    // same cause as a variant of its own (a refused key, a rate limit, a failing service, no
    // connection): the page words the failure by it. None: the variant itself.
    std::optional<TranscriptionErrorKind> cause;
};

// "No API key configured", "Model '<detail>' not downloaded", or the kind's prefix and the detail.
std::string transcription_error_text(const TranscriptionError& error);

// A transcript, or why there is none.
// How the batch transcription services' refusals read: 401/403 a key error, 429 a rate limit,
// 5xx a server error (the caller retries those first), anything else an API error.
TranscriptionError transcription_refusal(long status, const std::string& detail);

using TranscriptOutcome = std::expected<std::string, TranscriptionError>;

}  // namespace zonvo
