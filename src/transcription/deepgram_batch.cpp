/*
 * Sends one recording to Deepgram and turns the answer into a transcript or a TranscriptionError.
 * The key and the size are checked before any network use; then a loop of up to kMaxAttempts sends
 * the request through the shared HTTP client. A send that brings no response, or a 5xx status with
 * attempts left, leads to another round, while other outcomes return at once. Success bodies go
 * through read_transcript and refusals through deepgram_error_message, so the error carries the
 * service's own words where it gave some.
 */
#include "transcription/deepgram_batch.h"

#include "transcription/http_client.h"
#include "transcription/http_status.h"
#include "transcription/response_json.h"
#include "transcription/service_endpoints.h"

namespace zonvo {

namespace {

using Kind = TranscriptionErrorKind;

// Every channel and alternative must have its shape, even those not used: a partly malformed
// answer is not trusted.
Result<std::string> read_transcript(const HttpResponse& response) {
    auto value = response_json(response);
    if (!value) return fail(value.error());
    if (auto s = expect_object(*value); !s) return fail(s.error());
    auto results = required_object(*value, "results");
    if (!results) return fail(results.error());
    auto channels = required_array(**results, "channels");
    if (!channels) return fail(channels.error());
    // Stays empty when no alternative is found in the first channel; that is a successful, empty
    // transcript and not a failure.
    std::string first;
    bool first_channel = true;
    for (const Json& channel : **channels) {
        if (auto s = expect_object(channel); !s) return fail(s.error());
        auto alternatives = required_array(channel, "alternatives");
        if (!alternatives) return fail(alternatives.error());
        bool first_alternative = true;
        for (const Json& alternative : **alternatives) {
            if (auto s = expect_object(alternative); !s) return fail(s.error());
            auto transcript = required_string(alternative, "transcript");
            if (!transcript) return fail(transcript.error());
            if (auto confidence = required_number(alternative, "confidence"); !confidence) {
                return fail(confidence.error());
            }
            // Both flags must hold. If the first channel has no alternatives and the second has
            // "a", the result is empty: "a" is checked for its shape but not taken.
            if (first_channel && first_alternative) first = std::move(*transcript);
            first_alternative = false;
        }
        first_channel = false;
    }
    return first;
}

// `err_msg` of Deepgram's error body when the body has that shape and carries one.
std::optional<std::string> deepgram_error_message(const std::string& body) {
    auto value = parse_json_strict(body);
    if (!value || !value->is_object()) return std::nullopt;
    // The code is read for its shape only; its value goes unused, yet a failed read drops the
    // message too.
    auto code = optional_string(*value, "err_code");
    auto message = optional_string(*value, "err_msg");
    if (!code || !message) return std::nullopt;
    return *message;
}

}  // namespace

TranscriptOutcome transcribe_deepgram(std::span<const std::uint8_t> audio, std::string_view api_key,
                                      std::chrono::milliseconds timeout) {
    if (api_key.empty()) return std::unexpected(TranscriptionError{Kind::NoApiKey, ""});
    if (audio.size() > kMaxUploadBytes) return std::unexpected(audio_too_large(audio.size()));
    // The key is copied into a header line as it stands, and a line break in it would end that
    // header early.
    if (!fits_in_header(api_key)) {
        return std::unexpected(TranscriptionError{Kind::AuthenticationFailed,
                                                  "Invalid API key: it holds control characters"});
    }

    const std::string url = deepgram_base_url() + std::string(kDeepgramListenTarget);
    TranscriptionError last{Kind::NetworkError, "Request failed"};
    for (std::uint32_t attempt = 0; attempt < kMaxAttempts; ++attempt) {
        // The first attempt starts at once; attempts 1, 2 and 3 first block this thread for 500,
        // 1000 and 2000 ms.
        retry_delay(attempt);
        auto client = http_client();
        if (!client) return std::unexpected(TranscriptionError{Kind::NetworkError, client.error()});
        HttpRequest request;
        request.url = url;
        request.headers = {"Authorization: Token " + std::string(api_key),
                           "Content-Type: audio/wav"};
        request.body = as_chars(audio);
        request.timeout = timeout;

        auto outcome = (*client)->send(request);
        if (!outcome) {
            last = outcome.error().kind == HttpFailureKind::Timeout
                       ? TranscriptionError{Kind::NetworkError, "Request timed out"}
                       : TranscriptionError{Kind::NetworkError,
                                            "Request failed: " + outcome.error().description};
            continue;
        }
        const HttpResponse& response = *outcome;
        if (is_success_status(response.status)) {
            auto text = read_transcript(response);
            // An answer that cannot be read ends the call without another attempt.
            if (!text) {
                return std::unexpected(TranscriptionError{
                    Kind::TranscriptionFailed, "Failed to parse response: " + text.error()});
            }
            return std::move(*text);
        }

        // With body_error set, the status did arrive but the body broke off, so the fragment is
        // not quoted.
        const std::string body = response.body_error ? std::string("Unknown error") : response.body;
        const std::string detail = deepgram_error_message(body).value_or(body);
        const long status = response.status;
        // A 503 on the first attempt goes round again; on the last one it falls through, and the
        // caller gets its status and detail. A 4xx is refused at once.
        if (status >= 500 && status <= 599 && attempt + 1 < kMaxAttempts) continue;
        return std::unexpected(transcription_refusal(status, detail));
    }
    // Reached when the last attempt got no response, so `last` describes that attempt and not an
    // earlier one.
    return std::unexpected(last);
}

}  // namespace zonvo
