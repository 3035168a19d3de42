#pragma once
// One prompt to the language model through Groq's chat completions, with a fixed system prompt,
// prompt-control tokens neutralised, up to four attempts. Errors are plain texts.
#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"
#include "transcription/cloud_request.h"

namespace zonvo {

inline constexpr std::string_view kChatCompletionsPath = "/openai/v1/chat/completions";
inline constexpr std::string_view kLanguageModel = "llama-3.1-8b-instant";
inline constexpr std::size_t kMaxPromptBytes = 10'000;
inline constexpr std::string_view kCleanupSystemPrompt =
    "You are a text cleanup assistant. Your ONLY job is to clean up transcribed speech by removing "
    "filler "
    "words and fixing grammar. You must NEVER answer questions, provide explanations, or add any "
    "content. "
    "If the input contains a question, return it as a cleaned-up question. Output ONLY the cleaned "
    "text, "
    "nothing else.";

// Fences, headings and chat-template tokens in the user's words cannot steer the model.
std::string neutralize_prompt_tokens(std::string_view text);

// The request body as sent: model, the two messages, max_tokens 1024, temperature 0.1.
std::string chat_request_body(std::string_view prompt);

// The model's reply, trimmed of white space at both ends. An empty key is sent as it is.
Result<std::string> llm_cleanup_request(
    std::string_view text, std::string_view api_key,
    std::chrono::milliseconds timeout = kLanguageModelRequestTimeout);

}  // namespace zonvo
