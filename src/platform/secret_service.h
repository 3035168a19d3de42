#pragma once
// The desktop's credential store: text values kept for the user across runs, addressed by service
// and account. "No entry" is an empty optional, never an error, so callers can tell an absent
// value from a store that could not be asked (keyring locked, daemon not running).
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace zonvo {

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
};

// The freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret. It never shows an
// unlock prompt: a locked keyring is reported as an error, so no caller blocks on a dialog.
class SecretServiceBackend : public CredentialBackend {
  public:
    Result<std::optional<std::string>> read(std::string_view service,
                                            std::string_view account) override;
    Status write(std::string_view service, std::string_view account,
                 std::string_view value) override;
    Status remove(std::string_view service, std::string_view account) override;
};

// A store in memory with faults to inject, for tests.
class InMemoryCredentialBackend : public CredentialBackend {
  public:
    Result<std::optional<std::string>> read(std::string_view service,
                                            std::string_view account) override;
    Status write(std::string_view service, std::string_view account,
                 std::string_view value) override;
    Status remove(std::string_view service, std::string_view account) override;

    // Every operation fails as a locked keyring does.
    void set_locked(bool locked);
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
    std::map<std::pair<std::string, std::string>, std::string, std::less<>> values_;
    std::map<std::string, std::string, std::less<>> read_faults_, write_faults_, remove_faults_;
    bool locked_ = false;
    bool forgetful_ = false;
    std::size_t reads_ = 0;
    std::size_t writes_ = 0;
};

// The process's credential store: the Secret Service unless a test put another in its place.
std::shared_ptr<CredentialBackend> credential_backend();
void set_credential_backend(std::shared_ptr<CredentialBackend> backend);

}  // namespace zonvo
