#include "platform/secret_service.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <vector>

namespace zonvo {

namespace {

// Items carry our own schema, so a search never picks up another program's entry that happens to
// use the same attribute names.
const SecretSchema* credential_schema() {
    // Static storage keeps the pointer valid for as long as libsecret may use it, and the null
    // name ends the attribute list. Stored items are found again by this schema name and these
    // attribute names, so changing either leaves existing entries unfindable.
    static const SecretSchema schema = {"com.zonvo.desktop.Credential",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// Owns the error a GLib call may set. GLib expects the pointer to be null on entry, so use a new
// holder for each call.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
    // Falls back to a fixed text when a call failed without setting an error.
    std::string text() const { return error && error->message ? error->message : "unknown error"; }
};

// Takes over a reference the caller already owns and adds none. Copying is deleted because two
// holders would release the same reference twice.
template <class T>
struct GObjectRef {
    T* ptr = nullptr;
    explicit GObjectRef(T* p) : ptr(p) {}
    ~GObjectRef() {
        if (ptr) g_object_unref(ptr);
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
};

// Owns both the list links and one reference per element; a null list is simply an empty one.
struct ItemList {
    GList* list = nullptr;
    ~ItemList() { g_list_free_full(list, g_object_unref); }
};

// The table copies nothing: its values point into the two private strings, so it is usable only
// while this object lives and its strings stay unchanged. The inserts sit in the constructor body
// because the strings, declared after the table, exist only by then.
struct Attributes {
    GHashTable* table;
    Attributes(const std::string& service, const std::string& account)
        : table(g_hash_table_new(g_str_hash, g_str_equal)), service_(service), account_(account) {
        g_hash_table_insert(table, const_cast<char*>("service"), service_.data());
        g_hash_table_insert(table, const_cast<char*>("account"), account_.data());
    }
    ~Attributes() { g_hash_table_unref(table); }

  private:
    std::string service_;
    std::string account_;
};

// Without a session bus GLib would "autolaunch" one through dbus-launch, leaving a daemon of our
// making behind; a missing bus is simply a store that cannot be reached.
Status session_bus_reachable() {
    // A non-empty address is taken as it is, without connecting. Otherwise the conventional socket
    // is looked for, so a runtime directory of /run/user/1000 leads to a check that
    // /run/user/1000/bus exists and is a socket.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return ok();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        struct stat st {};
        if (::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return ok();
    }
    return fail("No D-Bus session bus to reach the Secret Service");
}

// The caller owns the returned reference and must release it, which the backend methods do by
// wrapping it in a GObjectRef straight away. The bus check has to come first, before libsecret
// gets a chance to start a connection.
Result<SecretService*> service_connection() {
    if (auto bus = session_bus_reachable(); !bus) return fail(bus.error());
    ErrorHolder err;
    // libsecret keeps one shared connection per process and hands out references to it.
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.error);
    if (!service) return fail(err.text());
    return service;
}

constexpr std::string_view kLockedText = kKeyringLockedText;

// Items of the account in every collection, secrets loaded for the unlocked ones; never unlocks.
Result<std::vector<SecretItem*>> find_items(SecretService* service, const std::string& svc,
                                            const std::string& account, ItemList& holder) {
    Attributes attributes(svc, account);
    ErrorHolder err;
    // SECRET_SEARCH_ALL asks for every match instead of just one. A null list is also the normal
    // answer for no match, so failure is judged by the error alone.
    holder.list = secret_service_search_sync(
        service, credential_schema(), attributes.table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &err.error);
    if (err.error) return fail(err.text());
    std::vector<SecretItem*> items;
    // These pointers are borrowed from the holder, which must outlive the returned vector.
    for (GList* l = holder.list; l; l = l->next) items.push_back(static_cast<SecretItem*>(l->data));
    return items;
}

}  // namespace

Result<std::optional<std::string>> SecretServiceBackend::read(std::string_view service_name,
                                                              std::string_view account) {
    auto service = service_connection();
    if (!service) return fail(service.error());
    GObjectRef<SecretService> service_ref(*service);
    ItemList holder;
    auto items = find_items(*service, std::string(service_name), std::string(account), holder);
    if (!items) return fail(items.error());
    bool any_locked = false;
    // The first unlocked item decides the result, and locked ones are only remembered. One locked
    // and one unlocked item give the unlocked value, a single locked item gives the locked error,
    // and no items give an empty optional.
    for (SecretItem* item : *items) {
        if (secret_item_get_locked(item)) {
            any_locked = true;
            continue;
        }
        // Null means the search did not bring the secret along, so it is loaded explicitly and
        // fetched once more.
        SecretValue* value = secret_item_get_secret(item);
        if (!value) {
            ErrorHolder err;
            if (!secret_item_load_secret_sync(item, nullptr, &err.error)) return fail(err.text());
            value = secret_item_get_secret(item);
            if (!value) return fail("The keyring returned no secret");
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // The bytes belong to the secret value, so they are copied before its reference is
        // dropped. The explicit length means nothing relies on a terminator.
        std::string text(bytes, length);
        secret_value_unref(value);
        if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
            return fail("The stored value is not UTF-8 text");
        }
        return std::optional<std::string>(std::move(text));
    }
    // A locked item may hold the value: that is no "no entry".
    if (any_locked) return fail(std::string(kLockedText));
    return std::optional<std::string>();
}

Status SecretServiceBackend::write(std::string_view service_name, std::string_view account,
                                   std::string_view value) {
    auto service = service_connection();
    if (!service) return fail(service.error());
    GObjectRef<SecretService> service_ref(*service);
    const std::string svc(service_name);
    const std::string acc(account);
    Attributes attributes(svc, acc);
    const std::string label = "Zonvo: " + acc;
    // SecretValue has its own reference count and is not a GObject, so GObjectRef cannot hold it.
    // Every way out below must unref it by hand.
    SecretValue* secret =
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");

    ErrorHolder alias_err;
    SecretCollection* collection = secret_collection_for_alias_sync(
        *service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &alias_err.error);
    // A null collection has two meanings, a failed lookup or no default keyring, so the error is
    // tested before the pointer.
    if (alias_err.error) {
        secret_value_unref(secret);
        return fail(alias_err.text());
    }
    if (!collection) {
        // No default keyring yet: let the service create one the way it always does.
        ErrorHolder err;
        gboolean stored = secret_service_store_sync(*service, credential_schema(), attributes.table,
                                                    SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                    secret, nullptr, &err.error);
        secret_value_unref(secret);
        if (!stored) return fail(err.text());
        return ok();
    }
    GObjectRef<SecretCollection> collection_ref(collection);
    // Checked before creating the item, so that the caller gets the text is_keyring_locked_error
    // recognises and can decide to call unlock.
    if (secret_collection_get_locked(collection)) {
        secret_value_unref(secret);
        return fail(std::string(kLockedText));
    }
    ErrorHolder err;
    // With the replace flag, a second write for the same account changes the existing item in this
    // collection instead of adding a duplicate. The returned item is a reference of our own that
    // is not needed further.
    SecretItem* item =
        secret_item_create_sync(collection, credential_schema(), attributes.table, label.c_str(),
                                secret, SECRET_ITEM_CREATE_REPLACE, nullptr, &err.error);
    secret_value_unref(secret);
    if (!item) return fail(err.text());
    g_object_unref(item);
    return ok();
}

Status SecretServiceBackend::remove(std::string_view service_name, std::string_view account) {
    auto service = service_connection();
    if (!service) return fail(service.error());
    GObjectRef<SecretService> service_ref(*service);
    ItemList holder;
    auto items = find_items(*service, std::string(service_name), std::string(account), holder);
    if (!items) return fail(items.error());
    // All locks are checked before the first deletion. With one unlocked and one locked match,
    // nothing is deleted and the locked error is returned; no matches at all pass through both
    // loops to success.
    for (SecretItem* item : *items) {
        if (secret_item_get_locked(item)) return fail(std::string(kLockedText));
    }
    for (SecretItem* item : *items) {
        ErrorHolder err;
        if (!secret_item_delete_sync(item, nullptr, &err.error)) return fail(err.text());
    }
    return ok();
}

Status SecretServiceBackend::unlock(std::string_view service_name, std::string_view account,
                                    std::stop_token stop) {
    auto service = service_connection();
    if (!service) return fail(service.error());
    GObjectRef<SecretService> service_ref(*service);
    // The account's locked items, or the default keyring where a new one would go.
    ItemList holder;
    auto items = find_items(*service, std::string(service_name), std::string(account), holder);
    if (!items) return fail(items.error());
    // This list only borrows its elements: the items belong to the holder and the collection is
    // released separately.
    GList* objects = nullptr;
    for (SecretItem* item : *items) {
        if (secret_item_get_locked(item)) objects = g_list_append(objects, item);
    }
    SecretCollection* collection = nullptr;
    // Also reached when the account has items but all are unlocked. If the default keyring is
    // missing or unlocked too, there is nothing to ask and the call succeeds without a prompt.
    if (!objects) {
        ErrorHolder alias_err;
        collection = secret_collection_for_alias_sync(
            *service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &alias_err.error);
        if (alias_err.error) return fail(alias_err.text());
        if (!collection || !secret_collection_get_locked(collection)) {
            if (collection) g_object_unref(collection);
            return ok();
        }
        objects = g_list_append(objects, collection);
    }
    // The service runs its own prompt (the desktop's unlock dialog) and answers when it closes;
    // cancelling dismisses the prompt.
    GObjectRef<GCancellable> cancellable(g_cancellable_new());
    std::stop_callback cancel(stop, [c = cancellable.ptr] { g_cancellable_cancel(c); });
    ErrorHolder err;
    GList* unlocked = nullptr;
    gint count =
        secret_service_unlock_sync(*service, objects, cancellable.ptr, &unlocked, &err.error);
    // Only the links are freed here, while the unlocked list carries references of its own.
    // Releasing everything before the checks lets each return below leave without further cleanup.
    g_list_free(objects);
    g_list_free_full(unlocked, g_object_unref);
    if (collection) g_object_unref(collection);
    if (err.error) return fail(err.text());
    // No error but a count of zero means nothing was unlocked, as when the user closes the prompt.
    // One object unlocked out of two counts as success.
    if (count <= 0) return fail("The keyring was not unlocked");
    return ok();
}

// ---- in-memory double ----

std::optional<std::string> InMemoryCredentialBackend::fault(
    const std::map<std::string, std::string, std::less<>>& faults, std::string_view account) const {
    // Call with mutex_ held. A lock outranks injected faults, and a fault for the account itself
    // outranks the one that applies to every account.
    if (locked_) return std::string(kLockedText);
    if (auto it = faults.find(account); it != faults.end()) return it->second;
    if (auto it = faults.find(std::string_view{}); it != faults.end()) return it->second;
    return std::nullopt;
}

Result<std::optional<std::string>> InMemoryCredentialBackend::read(std::string_view service,
                                                                   std::string_view account) {
    std::lock_guard lock(mutex_);
    // Counted before the fault check, so failed attempts are included; write does the same.
    ++reads_;
    if (auto f = fault(read_faults_, account)) return fail(*f);
    auto it = values_.find(std::pair<std::string, std::string>(service, account));
    if (it == values_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

Status InMemoryCredentialBackend::write(std::string_view service, std::string_view account,
                                        std::string_view value) {
    std::lock_guard lock(mutex_);
    ++writes_;
    if (auto f = fault(write_faults_, account)) return fail(*f);
    // When forgetful, the call still reports success and any earlier value stays as it was.
    if (!forgetful_) values_[{std::string(service), std::string(account)}] = std::string(value);
    return ok();
}

Status InMemoryCredentialBackend::remove(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    if (auto f = fault(remove_faults_, account)) return fail(*f);
    values_.erase(std::pair<std::string, std::string>(service, account));
    return ok();
}

Status InMemoryCredentialBackend::unlock(std::string_view, std::string_view, std::stop_token stop) {
    // A unique_lock is needed because the wait releases the mutex, letting other threads answer or
    // count the prompt meanwhile.
    std::unique_lock lock(mutex_);
    ++unlock_requests_;
    if (!locked_) return ok();
    if (holding_) {
        ++open_prompts_;
        // Returns the predicate's final value, so it is false only if stop was requested while the
        // prompt was still held. An answer that arrives along with a stop counts as an answer.
        const bool answered = answered_.wait(lock, stop, [&] { return !holding_; });
        --open_prompts_;
        if (!answered) return fail("The unlock prompt was cancelled");
    }
    // Read after the wait, so an answer given while the prompt was open is the one used. It also
    // stays in force for later calls.
    if (!unlocks_) return fail(refusal_);
    locked_ = false;
    return ok();
}

void InMemoryCredentialBackend::set_locked(bool locked) {
    std::lock_guard lock(mutex_);
    locked_ = locked;
}
void InMemoryCredentialBackend::set_unlock_answer(bool unlocks, std::string refusal) {
    std::lock_guard lock(mutex_);
    unlocks_ = unlocks;
    refusal_ = std::move(refusal);
}
void InMemoryCredentialBackend::hold_unlock_prompt() {
    std::lock_guard lock(mutex_);
    holding_ = true;
}
// The answer is set under the mutex so a waiter cannot miss it, and the notification follows the
// release so woken threads need not block on it. All open prompts get the same answer.
void InMemoryCredentialBackend::answer_unlock_prompt(bool unlocks, std::string refusal) {
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
        unlocks_ = unlocks;
        refusal_ = std::move(refusal);
    }
    answered_.notify_all();
}
// Lets a test see that an unlock call is really waiting before it answers or stops it.
std::size_t InMemoryCredentialBackend::open_prompts() const {
    std::lock_guard lock(mutex_);
    return open_prompts_;
}
std::size_t InMemoryCredentialBackend::unlock_requests() const {
    std::lock_guard lock(mutex_);
    return unlock_requests_;
}
void InMemoryCredentialBackend::fail_reads(std::string account, std::string error) {
    std::lock_guard lock(mutex_);
    read_faults_[std::move(account)] = std::move(error);
}
void InMemoryCredentialBackend::fail_writes(std::string account, std::string error) {
    std::lock_guard lock(mutex_);
    write_faults_[std::move(account)] = std::move(error);
}
void InMemoryCredentialBackend::fail_removes(std::string account, std::string error) {
    std::lock_guard lock(mutex_);
    remove_faults_[std::move(account)] = std::move(error);
}
void InMemoryCredentialBackend::set_forgetful(bool forgetful) {
    std::lock_guard lock(mutex_);
    forgetful_ = forgetful;
}
// Also lifts the lock and the forgetful mode, but keeps stored values, counters, the unlock answer
// and a held prompt.
void InMemoryCredentialBackend::clear_faults() {
    std::lock_guard lock(mutex_);
    read_faults_.clear();
    write_faults_.clear();
    remove_faults_.clear();
    locked_ = false;
    forgetful_ = false;
}
// Looks at the stored value directly, so it works while locked or faulty and does not count as a
// read. put bypasses the same checks for writing.
std::optional<std::string> InMemoryCredentialBackend::peek(std::string_view service,
                                                           std::string_view account) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::pair<std::string, std::string>(service, account));
    if (it == values_.end()) return std::nullopt;
    return it->second;
}
void InMemoryCredentialBackend::put(std::string service, std::string account, std::string value) {
    std::lock_guard lock(mutex_);
    values_[{std::move(service), std::move(account)}] = std::move(value);
}
std::size_t InMemoryCredentialBackend::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}
std::size_t InMemoryCredentialBackend::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

// ---- the process's backend ----

namespace {
std::mutex backend_mutex;
// Created on first use. Call only with backend_mutex held, because the returned reference gives
// direct access to the shared slot.
std::shared_ptr<CredentialBackend>& backend_slot() {
    static std::shared_ptr<CredentialBackend> slot = std::make_shared<SecretServiceBackend>();
    return slot;
}
}  // namespace

// Returns a copy of the pointer, so a caller's backend stays alive even if another is installed
// while it is in use.
std::shared_ptr<CredentialBackend> credential_backend() {
    std::lock_guard lock(backend_mutex);
    return backend_slot();
}

// Passing null installs a new keyring backend, which is how a test undoes its replacement.
void set_credential_backend(std::shared_ptr<CredentialBackend> backend) {
    std::lock_guard lock(backend_mutex);
    backend_slot() = backend ? std::move(backend) : std::make_shared<SecretServiceBackend>();
}

}  // namespace zonvo
