/*
 * Uploads one recording to Groq as a multipart form and returns the "text" member of the JSON
 * answer, or a TranscriptionError. Bad arguments are refused before any network use; the loop then
 * waits, builds the request and sends it through the shared client. Sends without a response and
 * 5xx statuses are tried again while attempts remain, and other outcomes return from inside the
 * loop.
 */
#include "transcription/groq_client.h"

#include "transcription/http_client.h"
#include "transcription/http_status.h"
#include "transcription/response_json.h"
#include "transcription/service_endpoints.h"

namespace zonvo {

namespace {

using Kind = TranscriptionErrorKind;

// `error.message` of Groq's error body; none when the body is not that shape (both members of
// `error` must be strings).
std::optional<std::string> groq_error_message(const std::string& body) {
    auto value = parse_json_strict(body);
    if (!value || !value->is_object()) return std::nullopt;
    auto error = required_object(*value, "error");
    if (!error) return std::nullopt;
    auto message = required_string(**error, "message");
    // The type is required but not used: an `error` with a message and no type gives none, and the
    // caller then quotes the raw body instead.
    if (!message || !required_string(**error, "type")) return std::nullopt;
    return *message;
}

Result<std::string> read_transcript(const HttpResponse& response) {
    auto value = response_json(response);
    if (!value) return fail(value.error());
    if (auto object = expect_object(*value); !object) return fail(object.error());
    return required_string(*value, "text");
}

}  // namespace

TranscriptOutcome transcribe_groq(std::span<const std::uint8_t> audio, std::string_view api_key,
                                  std::chrono::milliseconds timeout) {
    if (api_key.empty()) return std::unexpected(TranscriptionError{Kind::NoApiKey, ""});
    if (audio.size() > kMaxUploadBytes) return std::unexpected(audio_too_large(audio.size()));
    // Checked before the Authorization header is put together, since a line break in the key would
    // split it.
    if (!fits_in_header(api_key)) {
        return std::unexpected(TranscriptionError{Kind::AuthenticationFailed,
                                                  "Invalid API key: it holds control characters"});
    }

    const std::string url = groq_base_url() + std::string(kGroqTranscriptionPath);
    TranscriptionError last{Kind::NetworkError, "Request failed"};
    for (std::uint32_t attempt = 0; attempt < kMaxAttempts; ++attempt) {
        retry_delay(attempt);
        HttpRequest request;
        request.url = url;
        request.headers = {"Authorization: Bearer " + std::string(api_key)};
        // A non-empty part list makes HttpClient::send build a multipart form, and libcurl then
        // writes the Content-Type header with its boundary, so none is set above. Parts without a
        // file name go out as ordinary form fields.
        request.parts = {
            {"file", as_chars(audio), "audio.wav", "audio/wav"},
            {"model", kGroqTranscriptionModel, std::nullopt, std::nullopt},
            {"language", "en", std::nullopt, std::nullopt},
            {"response_format", "json", std::nullopt, std::nullopt},
        };
        request.timeout = timeout;

        auto client = http_client();
        // Not worth another attempt: the shared client is built once, and a failure to build it
        // stays for the life of the process.
        if (!client) return std::unexpected(TranscriptionError{Kind::NetworkError, client.error()});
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
            if (!text)
                return std::unexpected(TranscriptionError{
                    Kind::TranscriptionFailed, "Failed to parse response: " + text.error()});
            return std::move(*text);
        }

        // The status is still good for sorting the refusal when the body broke off; only the text
        // is replaced.
        const std::string body = response.body_error ? std::string("Unknown error") : response.body;
        const std::string detail = groq_error_message(body).value_or(body);
        const long status = response.status;
        // The attempt test lets the last 5xx through to the return below, so its status and detail
        // reach the caller.
        if (status >= 500 && status <= 599 && attempt + 1 < kMaxAttempts) continue;
        return std::unexpected(transcription_refusal(status, detail));
    }
    // Only a last attempt without a response leads here, with the timeout or failure text that
    // attempt stored.
    return std::unexpected(last);
}

}  // namespace zonvo
