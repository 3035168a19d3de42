/*
 * Brings typed transcription errors and the recorder's plain error text into one DictationFailure,
 * and turns that into the JSON details of an error reply. Both makers fill the text and the kind,
 * but only a transcription failure names a service.
 */
#include "transcription/dictation_failure.h"

#include "audio/recording_error.h"

namespace zonvo {

std::string_view transcription_error_kind(TranscriptionErrorKind kind) {
    using Kind = TranscriptionErrorKind;
    switch (kind) {
        case Kind::NoApiKey:
            return "no_api_key";
        case Kind::AuthenticationFailed:
            return "authentication_failed";
        case Kind::RateLimitExceeded:
            return "rate_limit_exceeded";
        case Kind::ModelNotDownloaded:
            return "model_not_downloaded";
        case Kind::NetworkError:
            return "network_error";
        case Kind::TranscriptionFailed:
            return "transcription_failed";
        case Kind::InvalidAudio:
            return "invalid_audio";
        case Kind::ProviderNotAvailable:
            return "provider_not_available";
        case Kind::WebSocketError:
            return "websocket_error";
        case Kind::StreamingError:
            return "streaming_error";
    }
    // The switch has no default label, so compilers can warn about an enumerator without a case; a
    // value outside the enumeration ends here.
    return "transcription_failed";
}

DictationFailure transcription_failure(const TranscriptionError& error, std::string service) {
    // Only the kind prefers the cause: kind NetworkError with cause RateLimitExceeded gives
    // "rate_limit_exceeded", while the text is still made from the whole error.
    return {transcription_error_text(error),
            std::string(transcription_error_kind(error.cause.value_or(error.kind))),
            std::move(service)};
}

DictationFailure recorder_failure(std::string text) {
    // Must come before the next line, which moves `text` away.
    std::string kind(recording_failure_kind(text));
    return {std::move(text), std::move(kind), {}};
}

Json dictation_failure_details(const DictationFailure& failure) {
    if (failure.kind.empty() && failure.service.empty()) return nullptr;
    Json details = Json::object();
    if (!failure.kind.empty()) details["kind"] = failure.kind;
    if (!failure.service.empty()) details["service"] = failure.service;
    return details;
}

}  // namespace zonvo
