/*
 * Sends a recording to the service's transcription endpoint and sorts each outcome into a
 * transcript or a TranscriptionError. transcribe_proxy wraps the Base64 audio in JSON and sends it
 * once. A failed send becomes a NetworkError, an unsuccessful status goes through refusal, and a
 * successful one is read by read_proxy_response, whose `error` member can still make it a failure.
 */
#include "transcription/service_client.h"

#include <openssl/evp.h>

#include "core/json.h"
#include "transcription/http_client.h"
#include "transcription/http_status.h"
#include "transcription/response_json.h"
#include "transcription/service_endpoints.h"

namespace zonvo {

namespace {

using Kind = TranscriptionErrorKind;

constexpr const char* kNoConnection = "Failed to connect to Zonvo servers";

// Maps the code that accompanies an `error` member. An absent or unknown code gives the general
// TranscriptionFailed.
Kind kind_of_code(const std::optional<std::string>& code) {
    if (code == "RATE_LIMITED") return Kind::RateLimitExceeded;
    if (code == "UNAUTHORIZED") return Kind::AuthenticationFailed;
    if (code == "INVALID_REQUEST") return Kind::InvalidAudio;
    return Kind::TranscriptionFailed;
}

struct ProxyResponse {
    std::optional<std::string> text, error, code;
};

Result<ProxyResponse> read_proxy_response(const HttpResponse& response) {
    auto value = response_json(response);
    if (!value) return fail(value.error());
    if (auto s = expect_object(*value); !s) return fail(s.error());
    ProxyResponse out;
    // Each member may be absent or null, but one of another type fails the whole answer, even if
    // `text` is fine.
    for (auto [key, slot] :
         {std::pair{"text", &out.text}, {"error", &out.error}, {"code", &out.code}}) {
        auto member = optional_string(*value, key);
        if (!member) return fail(member.error());
        *slot = std::move(*member);
    }
    return out;
}

// A refusal is the service's answer, not a lost connection: the key, the rate or the server is
// named, so the user is not sent to check a network that works.
TranscriptionError refusal(long status, const std::string& body) {
    std::string detail = "Proxy returned status " + http_status_text(status) + ": " + body;
    if (status == 401 || status == 403) return {Kind::AuthenticationFailed, std::move(detail)};
    if (status == 429) return {Kind::RateLimitExceeded, std::move(detail)};
    return {Kind::TranscriptionFailed, std::move(detail)};
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    // Every started group of three bytes takes four characters: 4 bytes give 4 * ((4 + 2) / 3) =
    // 8.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    if (bytes.empty()) return out;
    // EVP_EncodeBlock takes an int length: encode in slices that are whole groups of three bytes.
    constexpr std::size_t kSlice = 3 * (1u << 20);
    std::size_t written = 0;
    // Since a slice is a multiple of three bytes, padding can appear only at the very end. A full
    // slice of 3,145,728 bytes yields 4,194,304 characters.
    for (std::size_t at = 0; at < bytes.size(); at += kSlice) {
        std::size_t n = std::min(kSlice, bytes.size() - at);
        // The returned count leaves out the NUL that EVP_EncodeBlock appends. The next slice
        // overwrites that NUL, and the last one falls on the string's own terminator.
        written += static_cast<std::size_t>(
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                            bytes.data() + at, static_cast<int>(n)));
    }
    out.resize(written);
    return out;
}

TranscriptOutcome transcribe_proxy(std::span<const std::uint8_t> audio, std::string_view provider,
                                   std::chrono::milliseconds timeout) {
    Json body = Json::object();
    body["audio"] = base64_encode(audio);
    body["provider"] = std::string(provider);
    const std::string body_text = to_json_text(body);

    auto client = http_client();
    if (!client) return std::unexpected(TranscriptionError{Kind::NetworkError, client.error()});
    // A build without the service's endpoint has nowhere to connect to.
    auto base = service_base_url();
    // As a NetworkError this satisfies is_connection_problem, so the pipeline answers with its
    // no-connection message.
    if (!base) return std::unexpected(TranscriptionError{Kind::NetworkError, kNoConnection});

    HttpRequest request;
    request.url = *base + std::string(kServiceTranscribePath);
    request.headers = {"Content-Type: application/json"};
    request.body = body_text;
    request.timeout = timeout;
    auto outcome = (*client)->send(request);
    if (!outcome) {
        // A timeout also counts as a NetworkError; only the description tells the three cases
        // apart.
        switch (outcome.error().kind) {
            case HttpFailureKind::Timeout:
                return std::unexpected(TranscriptionError{Kind::NetworkError, "Request timed out"});
            case HttpFailureKind::Connect:
                return std::unexpected(TranscriptionError{Kind::NetworkError, kNoConnection});
            case HttpFailureKind::Other:
                return std::unexpected(
                    TranscriptionError{Kind::NetworkError, outcome.error().description});
        }
    }
    const HttpResponse& response = *outcome;
    // The status is judged before the body is parsed, so a refusal need not contain JSON.
    if (!is_success_status(response.status)) {
        // A body that was not read to its end is left out, and the detail then stops after the
        // status.
        return std::unexpected(
            refusal(response.status, response.body_error ? std::string() : response.body));
    }
    auto answer = read_proxy_response(response);
    if (!answer)
        return std::unexpected(
            TranscriptionError{Kind::TranscriptionFailed, "Invalid response: " + answer.error()});
    // `error` is tested first, so it wins over a `text` in the same answer.
    if (answer->error)
        return std::unexpected(
            TranscriptionError{kind_of_code(answer->code), std::move(*answer->error)});
    // Tests presence, not content: an empty `text` is a valid, empty transcript.
    if (answer->text) return std::move(*answer->text);
    return std::unexpected(TranscriptionError{Kind::TranscriptionFailed, "No text in response"});
}

}  // namespace zonvo
