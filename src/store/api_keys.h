#pragma once
// The checks a cloud API key passes before it is kept.
#include <string_view>

#include "core/result.h"

namespace zonvo {

// Groq issues its keys with this prefix.
inline constexpr std::string_view kGroqKeyPrefix = "gsk_";
inline constexpr std::size_t kMinApiKeyBytes = 20;

// The empty key (no key) passes both checks.
Status check_groq_api_key(std::string_view key);
Status check_deepgram_api_key(std::string_view key);

}  // namespace zonvo
