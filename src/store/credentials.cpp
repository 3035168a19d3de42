/*
 * Reads, writes and deletes secrets through the platform's credential backend, under one fixed
 * service name. The account name is checked before the backend is asked, and a backend error gets
 * a prefix that tells which operation failed.
 */
#include "store/credentials.h"

#include "platform/secret_service.h"

namespace zonvo {

namespace {

// An entry is addressed by service and account; an account name the store cannot carry is
// refused before the store is asked.
Status check_entry(std::string_view account) {
    if (account.empty()) return fail("Failed to create keyring entry: the account name is empty");
    // A string_view may carry a NUL in its middle, where a C string would end: "a\0b" would then
    // address the account "a".
    if (account.find('\0') != std::string_view::npos) {
        return fail("Failed to create keyring entry: the account name contains a NUL character");
    }
    return ok();
}

}  // namespace

Result<std::optional<std::string>> get_credential(std::string_view account) {
    if (auto entry = check_entry(account); !entry) return fail(entry.error());
    auto value = credential_backend()->read(kCredentialService, account);
    if (!value) return fail("Failed to retrieve credential: " + value.error());
    return value;
}

Status set_credential(std::string_view account, std::string_view value) {
    // Comes before the name check because delete_credential makes that check itself; a backend
    // failure here therefore reads "Failed to delete credential".
    if (value.empty()) return delete_credential(account);
    if (auto entry = check_entry(account); !entry) return entry;
    if (auto written = credential_backend()->write(kCredentialService, account, value); !written) {
        return fail("Failed to store credential: " + written.error());
    }
    return ok();
}

Status delete_credential(std::string_view account) {
    if (auto entry = check_entry(account); !entry) return entry;
    if (auto removed = credential_backend()->remove(kCredentialService, account); !removed) {
        return fail("Failed to delete credential: " + removed.error());
    }
    return ok();
}

}  // namespace zonvo
