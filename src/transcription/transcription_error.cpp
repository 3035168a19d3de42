/*
 * Words a transcription failure for display and sorts a service's HTTP refusal into a failure
 * kind. The two combine: the detail made by transcription_refusal gets its kind's prefix from
 * transcription_error_text.
 */
#include "transcription/transcription_error.h"

#include "transcription/http_status.h"

namespace zonvo {

// A 401 with the detail "x" ends up as "Authentication failed: Invalid API key: x".
std::string transcription_error_text(const TranscriptionError& error) {
    switch (error.kind) {
        case TranscriptionErrorKind::NoApiKey:
            return "No API key configured";
        case TranscriptionErrorKind::AuthenticationFailed:
            return "Authentication failed: " + error.detail;
        case TranscriptionErrorKind::RateLimitExceeded:
            return "Rate limit exceeded: " + error.detail;
        case TranscriptionErrorKind::ModelNotDownloaded:
            return "Model '" + error.detail + "' not downloaded";
        case TranscriptionErrorKind::NetworkError:
            return "Network error: " + error.detail;
        case TranscriptionErrorKind::TranscriptionFailed:
            return "Transcription failed: " + error.detail;
        case TranscriptionErrorKind::InvalidAudio:
            return "Invalid audio: " + error.detail;
        case TranscriptionErrorKind::ProviderNotAvailable:
            return "Provider not available: " + error.detail;
        case TranscriptionErrorKind::WebSocketError:
            return "WebSocket error: " + error.detail;
        case TranscriptionErrorKind::StreamingError:
            return "Streaming error: " + error.detail;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new kind is not handled.
    return "Transcription failed: " + error.detail;
}

TranscriptionError transcription_refusal(long status, const std::string& detail) {
    using Kind = TranscriptionErrorKind;
    if (status == 401 || status == 403) return {Kind::AuthenticationFailed, "Invalid API key: " + detail};
    if (status == 429) {
        return {Kind::RateLimitExceeded, "Rate limit exceeded. Please wait before trying again: " + detail};
    }
    // A 503 becomes TranscriptionFailed with "Server error (...)". A 404 gets the same kind but
    // reads "API error (...)", so only the text tells the two apart.
    if (status >= 500 && status <= 599) {
        return {Kind::TranscriptionFailed, "Server error (" + http_status_text(status) + "): " + detail};
    }
    return {Kind::TranscriptionFailed, "API error (" + http_status_text(status) + "): " + detail};
}

}  // namespace zonvo
