#pragma once
// The user's secrets in the desktop's credential store: the two cloud API keys and the database
// key, one entry per account under one service name.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zonvo {

inline constexpr std::string_view kCredentialService = "smhhw-stnqq";
inline constexpr std::string_view kGroqApiKeyAccount = "groq_api_key";
inline constexpr std::string_view kDeepgramApiKeyAccount = "deepgram_api_key";
inline constexpr std::string_view kDatabaseKeyAccount = "db_encryption_key";

// The account's value, nothing when it holds none, or "Failed to retrieve credential: <cause>".
Result<std::optional<std::string>> get_credential(std::string_view account);
// An empty value deletes the account.
Status set_credential(std::string_view account, std::string_view value);
// Deleting an account that holds nothing succeeds.
Status delete_credential(std::string_view account);

}  // namespace zonvo
