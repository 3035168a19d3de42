/*
 * Keeps what the user should be told about their database in two places. A failing opening lives
 * in memory and ends with the next successful opening of the same path or with the process; a
 * set-aside file is recorded in a JSON file beside the database, which outlives a restart. A
 * lookup prefers the first and falls back to the second. The commands find the database path and
 * go through the same functions, and two of them also run an opening whose outcome changes the
 * notice.
 */
#include "store/data_notice.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "core/logging.h"
#include "core/settings_store.h"
#include "store/database.h"
#include "store/database_key.h"

namespace zonvo {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "zonvo_lib::dictionary";
constexpr std::string_view kNoticeFileName = "database-notice.json";

// Guards g_failing and the notice file alike, so one thread cannot read a notice while another
// replaces or removes it.
std::mutex g_mutex;
// One slot for the whole process: a later failing opening overwrites the earlier one, whatever its
// path.
std::optional<DataNotice> g_failing;

fs::path notice_file(const fs::path& database) {
    return database.parent_path() / kNoticeFileName;
}

// Takes no lock itself, because its caller holds g_mutex, which one thread may not lock twice. A
// file that is absent, is not a JSON object or lacks either text counts as no notice.
std::optional<DataNotice> read_set_aside_notice(const fs::path& database) {
    std::ifstream in(notice_file(database), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    auto json = parse_json_limited(text.str());
    if (!json || !json->is_object()) return std::nullopt;
    auto reason = json->find("reason");
    auto kept_as = json->find("kept_as");
    if (reason == json->end() || !reason->is_string() || kept_as == json->end() ||
        !kept_as->is_string()) {
        return std::nullopt;
    }
    // The kind written to the file is not read back, as only set-aside notices are kept there. The
    // database path comes from the caller, since the file does not hold it.
    return DataNotice{DataNoticeKind::DatabaseSetAside, reason->get<std::string>(), database,
                      fs::path(kept_as->get<std::string>())};
}

}  // namespace

std::string_view data_notice_kind_text(DataNoticeKind kind) {
    switch (kind) {
        case DataNoticeKind::KeyMissing:
            return "key_missing";
        case DataNoticeKind::KeyringLocked:
            return "keyring_locked";
        case DataNoticeKind::KeyUnavailable:
            return "key_unavailable";
        case DataNoticeKind::DatabaseSetAside:
            return "database_set_aside";
    }
    return "key_missing";
}

void to_json(Json& json, const DataNotice& notice) {
    json = Json::object();
    json["kind"] = data_notice_kind_text(notice.kind);
    json["reason"] = notice.reason;
    json["database"] = notice.database.string();
    json["kept_as"] = notice.kept_as ? Json(notice.kept_as->string()) : Json(nullptr);
}

void note_database_unopenable(DataNoticeKind kind, const fs::path& database, std::string reason) {
    std::lock_guard lock(g_mutex);
    g_failing = DataNotice{kind, std::move(reason), database, std::nullopt};
}

void note_database_opened(const fs::path& database) {
    std::lock_guard lock(g_mutex);
    // The path has to match, so opening one database does not end the notice of another. The
    // notice file of a set-aside database is left alone.
    if (g_failing && g_failing->database == database) g_failing.reset();
}

void forget_keyring_notice() {
    std::lock_guard lock(g_mutex);
    if (g_failing && g_failing->kind == DataNoticeKind::KeyringLocked) g_failing.reset();
}

void retell_keyring_notice(std::string reason) {
    std::lock_guard lock(g_mutex);
    // Only rewords a notice that is already there; with no notice, or one of another kind, the new
    // reason is dropped.
    if (g_failing && g_failing->kind == DataNoticeKind::KeyringLocked)
        g_failing->reason = std::move(reason);
}

void note_database_set_aside(const fs::path& database, const fs::path& kept_as,
                             std::string reason) {
    Json doc = Json::object();
    doc["kind"] = data_notice_kind_text(DataNoticeKind::DatabaseSetAside);
    doc["reason"] = std::move(reason);
    doc["kept_as"] = kept_as.string();
    // Locked only once the document is built, so the lock spans the write alone. A failed write is
    // logged and not returned, because the database has already been moved by then.
    std::lock_guard lock(g_mutex);
    if (auto written = write_file_atomically(notice_file(database), to_pretty_json_text(doc));
        !written) {
        log_warn(kTarget, "Could not keep the notice of the set-aside database",
                 {log_display("error", written.error())});
    }
}

std::optional<DataNotice> current_data_notice(const fs::path& database) {
    std::lock_guard lock(g_mutex);
    if (g_failing && g_failing->database == database) return g_failing;
    return read_set_aside_notice(database);
}

Status dismiss_data_notice(const fs::path& database) {
    std::lock_guard lock(g_mutex);
    std::error_code ec;
    // Removing a file that is not there is no error, so dismissing twice succeeds. A failing
    // opening held in memory stays.
    fs::remove(notice_file(database), ec);
    if (ec) return fail("Failed to dismiss the notice: " + ec.message());
    return ok();
}

// ---- commands ----

namespace {

Json notice_reply(App& app) {
    auto path = database_path(app);
    if (!path) return nullptr;
    auto notice = current_data_notice(*path);
    return notice ? Json(*notice) : Json(nullptr);
}

}  // namespace

Result<Json> get_data_notice_command(Invocation& inv) {
    auto path = database_path(inv.app);
    if (!path) return fail(path.error());
    return notice_reply(inv.app);
}

Result<Json> dismiss_data_notice_command(Invocation& inv) {
    auto path = database_path(inv.app);
    if (!path) return fail(path.error());
    if (auto dismissed = dismiss_data_notice(*path); !dismissed) return fail(dismissed.error());
    return nullptr;
}

Result<Json> retry_database_command(Invocation& inv) {
    // Has to come before the opening, which is what may ask for the keyring to be unlocked.
    allow_keyring_unlock_again();
    // A failed opening is logged and not returned as an error: the window gets a notice reply
    // either way, in the same form as from get_data_notice_command.
    if (auto opened = initialize_database(inv.app); !opened) {
        log_warn(kTarget, "The database still cannot be opened",
                 {log_display("error", opened.error().text)});
    }
    return notice_reply(inv.app);
}

Result<Json> start_new_database_command(Invocation& inv) {
    auto kept_as = start_new_database(inv.app);
    if (!kept_as) return fail(kept_as.error().text);
    Json reply = Json::object();
    // The outer result has succeeded here; the inner optional is empty when there was no database
    // file to set aside.
    reply["kept_as"] = *kept_as ? Json((*kept_as)->string()) : Json(nullptr);
    return reply;
}

}  // namespace zonvo
