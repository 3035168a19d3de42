#include "store/api_keys.h"

#include <string>

#include "core/app_state.h"
#include "store/commands.h"
#include "store/credentials.h"

namespace zonvo {

namespace {

// The member takes the key at once, so the next dictation uses it even when the credential store
// then refuses it; only the store's refusal is replied.
Result<Json> keep_key(Guarded<std::string>& member, std::string_view account,
                      const std::string& key) {
    member.set(key);
    if (auto stored = set_credential(account, key); !stored) return fail(stored.error());
    return Json(nullptr);
}

}  // namespace

Status check_groq_api_key(std::string_view key) {
    if (key.empty()) return ok();
    if (!key.starts_with(kGroqKeyPrefix)) {
        return fail("Groq API key should start with '" + std::string(kGroqKeyPrefix) + "'");
    }
    if (key.size() < kMinApiKeyBytes) return fail("Groq API key appears too short");
    return ok();
}

Status check_deepgram_api_key(std::string_view key) {
    if (!key.empty() && key.size() < kMinApiKeyBytes)
        return fail("Deepgram API key appears too short");
    return ok();
}

Result<Json> set_api_key_command(Invocation& inv) {
    auto key = arg_text(inv, "key");
    if (!key) return fail(key.error());
    if (auto checked = check_groq_api_key(*key); !checked) return fail(checked.error());
    return keep_key(inv.app.state().groq_api_key, kGroqApiKeyAccount, *key);
}

Result<Json> set_deepgram_api_key_command(Invocation& inv) {
    auto key = arg_text(inv, "key");
    if (!key) return fail(key.error());
    if (auto checked = check_deepgram_api_key(*key); !checked) return fail(checked.error());
    return keep_key(inv.app.state().deepgram_api_key, kDeepgramApiKeyAccount, *key);
}

Result<Json> has_own_groq_api_key_command(Invocation& inv) {
    return Json(!inv.app.state().groq_api_key.lock()->empty());
}

Result<Json> has_deepgram_api_key_command(Invocation& inv) {
    // Deepgram has no fallback: live streaming and Deepgram transcription refuse without a key.
    return Json(!inv.app.state().deepgram_api_key.lock()->empty());
}

}  // namespace zonvo
