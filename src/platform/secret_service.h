#pragma once
// The desktop's credential store: text values kept for the user across runs, addressed by service
// and account. "No entry" is an empty optional, never an error, so callers can tell an absent
// value from a store that could not be asked (keyring locked, daemon not running).
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace zonvo {

// How every backend reports a value it cannot give because its keyring is locked.
inline constexpr std::string_view kKeyringLockedText = "The keyring is locked";
inline bool is_keyring_locked_error(std::string_view error) {
    return error.find(kKeyringLockedText) != std::string_view::npos;
}

class CredentialBackend {
  public:
    virtual ~CredentialBackend() = default;
    // The value, nothing when the account holds none, or the store's error text.
    virtual Result<std::optional<std::string>> read(std::string_view service,
                                                    std::string_view account) = 0;
    virtual Status write(std::string_view service, std::string_view account,
                         std::string_view value) = 0;
    // Removing an account that holds nothing succeeds.
    virtual Status remove(std::string_view service, std::string_view account) = 0;
    // Asks for the locked keyring that holds the account (or would hold it) to be unlocked; the
    // desktop shows its own prompt and this waits for the user's answer, which may take as long as
    // the user likes. Fails when the user refuses, nobody could be asked, or `stop` was requested
    // (the prompt is then dismissed).
    virtual Status unlock(std::string_view service, std::string_view account,
                          std::stop_token stop) = 0;
};

// The freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret. Reads and writes
// never prompt: a locked keyring is reported as an error; only `unlock` asks the user.
class SecretServiceBackend : public CredentialBackend {
  public:
    Result<std::optional<std::string>> read(std::string_view service,
                                            std::string_view account) override;
    Status write(std::string_view service, std::string_view account,
                 std::string_view value) override;
    Status remove(std::string_view service, std::string_view account) override;
    Status unlock(std::string_view service, std::string_view account,
                  std::stop_token stop) override;
};

// A store in memory with faults to inject, for tests.
class InMemoryCredentialBackend : public CredentialBackend {
  public:
    Result<std::optional<std::string>> read(std::string_view service,
                                            std::string_view account) override;
    Status write(std::string_view service, std::string_view account,
                 std::string_view value) override;
    Status remove(std::string_view service, std::string_view account) override;
    Status unlock(std::string_view service, std::string_view account,
                  std::stop_token stop) override;

    // Every operation fails as a locked keyring does. While locked, `unlock` either unlocks (the
    // user answered the prompt) or fails with `refusal` (the user dismissed it).
    void set_locked(bool locked);
    void set_unlock_answer(bool unlocks, std::string refusal = "The unlock prompt was dismissed");
    // While held, `unlock` waits as an open prompt does, until `answer_unlock_prompt` gives the
    // user's answer (as set_unlock_answer) or the caller stops it.
    void hold_unlock_prompt();
    void answer_unlock_prompt(bool unlocks,
                              std::string refusal = "The unlock prompt was dismissed");
    std::size_t unlock_requests() const;
    // Prompts open right now.
    std::size_t open_prompts() const;
    // Per-account failures; an empty account name applies to every account.
    void fail_reads(std::string account, std::string error);
    void fail_writes(std::string account, std::string error);
    void fail_removes(std::string account, std::string error);
    // Writes are accepted but not kept, like a store that forgets what it was given.
    void set_forgetful(bool forgetful);
    void clear_faults();

    std::optional<std::string> peek(std::string_view service, std::string_view account);
    void put(std::string service, std::string account, std::string value);
    std::size_t reads() const;
    std::size_t writes() const;

  private:
    std::optional<std::string> fault(const std::map<std::string, std::string, std::less<>>& faults,
                                     std::string_view account) const;

    mutable std::mutex mutex_;
    std::condition_variable_any answered_;
    std::map<std::pair<std::string, std::string>, std::string, std::less<>> values_;
    std::map<std::string, std::string, std::less<>> read_faults_, write_faults_, remove_faults_;
    bool locked_ = false;
    bool unlocks_ = false;
    std::string refusal_ = "The unlock prompt was dismissed";
    std::size_t unlock_requests_ = 0;
    bool holding_ = false;
    std::size_t open_prompts_ = 0;
    bool forgetful_ = false;
    std::size_t reads_ = 0;
    std::size_t writes_ = 0;
};

// The process's credential store: the Secret Service unless a test put another in its place.
std::shared_ptr<CredentialBackend> credential_backend();
void set_credential_backend(std::shared_ptr<CredentialBackend> backend);

}  // namespace zonvo
