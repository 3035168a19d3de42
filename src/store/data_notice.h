#pragma once
// What the main window tells the user when their database cannot be used as it is: its key is
// missing, the keyring that holds the key stays locked or cannot be reached, or a damaged file was
// set aside for a new one. The first three last as long as openings fail that way; a set-aside
// file is told of until the user dismisses the notice, across restarts.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/dispatcher.h"
#include "core/json.h"
#include "core/result.h"

namespace zonvo {

enum class DataNoticeKind { KeyMissing, KeyringLocked, KeyUnavailable, DatabaseSetAside };

struct DataNotice {
    DataNoticeKind kind = DataNoticeKind::KeyMissing;
    // Why the database could not be opened, or why the file was set aside.
    std::string reason;
    std::filesystem::path database;
    // Where a set-aside file is kept.
    std::optional<std::filesystem::path> kept_as;
};

// "key_missing", "keyring_locked", "key_unavailable", "database_set_aside".
std::string_view data_notice_kind_text(DataNoticeKind kind);
// {"kind", "reason", "database", "kept_as"}.
void to_json(Json& json, const DataNotice& notice);

// Called by the openings. An opening of `database` that failed for want of its key; a successful
// one ends that notice.
void note_database_unopenable(DataNoticeKind kind, const std::filesystem::path& database,
                              std::string reason);
void note_database_opened(const std::filesystem::path& database);
// The user answered the keyring's unlock prompt: a notice of the locked keyring ends when it was
// unlocked, and tells `reason` when it stays locked.
void forget_keyring_notice();
void retell_keyring_notice(std::string reason);
// A damaged file moved to `kept_as`; kept beside the database until dismissed.
void note_database_set_aside(const std::filesystem::path& database,
                             const std::filesystem::path& kept_as, std::string reason);

// The notice for the database at `database`, the failing opening first.
std::optional<DataNotice> current_data_notice(const std::filesystem::path& database);
// Forgets the notice of a set-aside file.
Status dismiss_data_notice(const std::filesystem::path& database);

// Commands of the main window's notice.
Result<Json> get_data_notice_command(Invocation& inv);
Result<Json> dismiss_data_notice_command(Invocation& inv);
// Opens the database again (asking again to unlock the keyring); replies the notice that remains.
Result<Json> retry_database_command(Invocation& inv);
// Sets the current database file aside, starts a new empty one and replies where the old file is
// kept ({"kept_as": path or null}).
Result<Json> start_new_database_command(Invocation& inv);

}  // namespace zonvo
