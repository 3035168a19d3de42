#include "transcription/transcription_error.h"

namespace zonvo {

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
    return "Transcription failed: " + error.detail;
}

}  // namespace zonvo
