/*
 * Sends one transcript to Groq's chat completions for cleanup and returns the model's trimmed
 * answer. The text is measured, its control tokens are replaced, and the body and URL are built
 * once and reused by each attempt. Transport failures and a few statuses lead to another attempt;
 * a readable reply, an unreadable one or a different status ends the call at once.
 */
#include "transcription/llm_request.h"

#include <array>
#include <utility>

#include "core/json.h"
#include "core/unicode.h"
#include "transcription/http_client.h"
#include "transcription/http_status.h"
#include "transcription/response_json.h"
#include "transcription/service_endpoints.h"

namespace zonvo {

namespace {

// Rows are applied from top to bottom, each to the output of the row before, so a replacement that
// contained a later row's pattern would itself be rewritten.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kNeutralising = {{
    {"```", "'''"},
    {"###", "---"},
    {"[INST]", "[INPUT]"},
    {"[/INST]", "[/INPUT]"},
    {"<|", "&lt;|"},
    {"|>", "|&gt;"},
    {"<s>", "&lt;s&gt;"},
    {"</s>", "&lt;/s&gt;"},
}};

// Resumes behind each hit in the source, so inserted text is not searched again: "####" with the
// "###" row becomes "---#". An empty `from` would match at the same place forever.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(from, at)) != std::string_view::npos;
         at = hit + from.size()) {
        out.append(text.substr(at, hit - at));
        out.append(to);
    }
    out.append(text.substr(at));
    return out;
}

bool is_retried_status(long status) {
    return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// The first choice's content; none when `choices` is empty.
Result<std::optional<std::string>> read_reply(const HttpResponse& response) {
    auto value = response_json(response);
    if (!value) return fail(value.error());
    if (auto s = expect_object(*value); !s) return fail(s.error());
    auto choices = required_array(*value, "choices");
    if (!choices) return fail(choices.error());
    std::optional<std::string> first;
    // Later choices are not used but are still checked, so a malformed second choice fails the
    // whole reply.
    for (const Json& choice : **choices) {
        if (auto s = expect_object(choice); !s) return fail(s.error());
        auto message = required_object(choice, "message");
        if (!message) return fail(message.error());
        auto content = required_string(**message, "content");
        if (!content) return fail(content.error());
        if (!first) first = std::move(*content);
    }
    return first;
}

}  // namespace

std::string neutralize_prompt_tokens(std::string_view text) {
    std::string out(text);
    for (auto [from, to] : kNeutralising) out = replace_all(out, from, to);
    return out;
}

std::string chat_request_body(std::string_view prompt) {
    Json body = Json::object();
    body["model"] = kLanguageModel;
    body["messages"] = Json::array({
        Json{{"role", "system"}, {"content", kCleanupSystemPrompt}},
        Json{{"role", "user"}, {"content", std::string(prompt)}},
    });
    body["max_tokens"] = 1024;
    body["temperature"] = 0.1;
    return to_json_text(body);
}

Result<std::string> llm_cleanup_request(std::string_view text, std::string_view api_key,
                                        std::chrono::milliseconds timeout) {
    // Counts bytes as received, before neutralising, which can lengthen the text: a fence stays at
    // 3 bytes, but "[INST]" grows from 6 to 7.
    if (text.size() > kMaxPromptBytes) {
        return fail("Input too long for LLM processing: " + std::to_string(text.size()) +
                    " chars (max " + std::to_string(kMaxPromptBytes) + ")");
    }
    // The key becomes part of a header line below, so it is checked before any attempt is made.
    if (!fits_in_header(api_key))
        return fail("LLM request failed: the API key holds control characters");
    const std::string body = chat_request_body(neutralize_prompt_tokens(text));
    const std::string url = groq_base_url() + std::string(kChatCompletionsPath);

    std::string last = "LLM request failed";
    for (std::uint32_t attempt = 0; attempt < kMaxAttempts; ++attempt) {
        retry_delay(attempt);
        auto client = http_client();
        if (!client) return fail(client.error());
        HttpRequest request;
        request.url = url;
        request.headers = {"Authorization: Bearer " + std::string(api_key),
                           "Content-Type: application/json"};
        request.body = body;
        request.timeout = timeout;

        auto outcome = (*client)->send(request);
        if (!outcome) {
            // Only transport failures are remembered here. If the first attempt gets a 503 and the
            // last one times out, the caller reads "LLM request timed out".
            last = outcome.error().kind == HttpFailureKind::Timeout
                       ? std::string("LLM request timed out")
                       : "LLM request failed: " + outcome.error().description;
            continue;
        }
        const HttpResponse& response = *outcome;
        if (is_success_status(response.status)) {
            auto reply = read_reply(response);
            if (!reply) return fail("Failed to parse LLM response: " + reply.error());
            // An empty `choices` array is an error, while a choice with empty content succeeds
            // with an empty text.
            if (!*reply) return fail("No response from LLM");
            return std::string(trim_unicode(**reply));
        }
        // On the last attempt a retryable status falls through to the error below, so the caller
        // sees the status and not the remembered transport text.
        if (is_retried_status(response.status) && attempt + 1 < kMaxAttempts) continue;
        return fail("LLM API error " + http_status_text(response.status) + ": " +
                    (response.body_error ? std::string() : response.body));
    }
    return fail(last);
}

}  // namespace zonvo
