/*
 * Writes the backup text and restores one. An export gathers the settings, loads both tables,
 * stamps the time and serialises the whole through the to_json overloads. An import has its text
 * read and checked completely first, then inserts the entries in one transaction, and touches the
 * settings only after the commit. A refusal or a failure up to that point therefore leaves both
 * the tables and the settings as they were.
 */
#include "store/export_import.h"

#include <cstdio>
#include <ctime>

#include "core/app.h"
#include "core/hotkey.h"
#include "core/modes.h"
#include "store/commands.h"
#include "store/database.h"
#include "store/entry_limits.h"

namespace zonvo {

namespace {

// Most settings live twice, in the store and in the running state, and both are set here so that
// they agree. The hotkey is written to the store alone.
Status apply_settings(App& app, const ExportSettings& settings) {
    auto store = settings_store(app);
    if (!store) return fail(store.error());
    AppState& state = app.state();
    (*store)->set("hotkey", settings.hotkey);
    (*store)->set("llm_processing", settings.llm_processing);
    state.llm_processing.set(settings.llm_processing);
    (*store)->set("command_mode", settings.command_mode);
    state.command_mode.set(settings.command_mode);
    (*store)->set("recording_mode", settings.recording_mode);
    // The state holds a mode, not its text. check_import has already refused a text that names no
    // mode exactly, so no unknown name gets here.
    state.recording_mode.set(recording_mode_from_stored_text(settings.recording_mode));
    (*store)->set("smart_formatting", settings.smart_formatting);
    state.smart_formatting.set(settings.smart_formatting);
    return (*store)->save();
}

// Counts one insertion: a row the table refuses (its word or trigger is already there, the table
// is full) is skipped; any other failure ends the import.
template <class Insert>
Status count_insertion(std::size_t& rows, std::size_t max_rows, Insert insert,
                       std::uint64_t& imported, std::uint64_t& skipped) {
    // `rows` is the table's running total, not the import's: it starts at what the table held and
    // grows with each success. With 9999 words stored and three new ones in the document, the
    // first is imported and the other two are skipped without trying the insertion.
    if (rows >= max_rows) {
        ++skipped;
        return ok();
    }
    DbResult<std::int64_t> inserted = insert();
    if (inserted) {
        ++imported;
        ++rows;
        return ok();
    }
    // Text of the database's error goes on to the caller, which rolls back what was inserted so
    // far.
    if (!is_constraint_violation(inserted.error())) return fail(inserted.error().text);
    ++skipped;
    return ok();
}

// Every entry in document order on one connection and in one transaction: other commands wait
// for one short write instead of thousands of openings, and a failure leaves nothing behind.
Status insert_entries(Connection& db, const ExportData& data, ImportResult& result) {
    // Totals are taken once, before the first insertion, and count_insertion keeps them up to
    // date, which saves a count for every entry.
    auto words = count_dictionary_entries(db);
    if (!words) return fail(words.error().text);
    auto triggers = count_snippets(db);
    if (!triggers) return fail(triggers.error().text);
    for (const auto& entry : data.dictionary) {
        auto counted = count_insertion(
            *words, kMaxDictionaryEntries, [&] { return insert_dictionary_row(db, entry); },
            result.dictionary_imported, result.dictionary_skipped);
        if (!counted) return counted;
    }
    for (const auto& snippet : data.snippets) {
        auto counted = count_insertion(
            *triggers, kMaxSnippets, [&] { return insert_snippet_row(db, snippet); },
            result.snippets_imported, result.snippets_skipped);
        if (!counted) return counted;
    }
    return ok();
}

}  // namespace

void to_json(Json& json, const ExportSettings& settings) {
    json = Json::object();
    json["hotkey"] = settings.hotkey;
    json["llm_processing"] = settings.llm_processing;
    json["command_mode"] = settings.command_mode;
    json["recording_mode"] = settings.recording_mode;
    json["smart_formatting"] = settings.smart_formatting;
}

// Assigning a struct or a vector of them goes through the to_json of that type, so a field added
// to a record is written only once its own overload names it.
void to_json(Json& json, const ExportData& data) {
    json = Json::object();
    json["version"] = data.version;
    json["exported_at"] = data.exported_at;
    json["settings"] = data.settings;
    json["dictionary"] = data.dictionary;
    json["snippets"] = data.snippets;
}

void to_json(Json& json, const ImportResult& result) {
    json = Json::object();
    json["dictionary_imported"] = result.dictionary_imported;
    json["dictionary_skipped"] = result.dictionary_skipped;
    json["snippets_imported"] = result.snippets_imported;
    json["snippets_skipped"] = result.snippets_skipped;
    json["settings_imported"] = result.settings_imported;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
    auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
    auto nanos = (since_epoch - seconds).count();
    // The cast to seconds cuts towards zero, so a time before 1970 leaves a negative rest. For
    // -0.25 s that is 0 s and -250000000 ns, which becomes -1 s and 750000000 ns, printed as
    // 23:59:59.750.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        seconds -= std::chrono::seconds(1);
    }
    std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    gmtime_r(&t, &utc);
    char base[32];
    std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &utc);
    std::string out = base;
    char fraction[16] = "";
    // The shortest of the three widths that loses nothing is used, padded with zeros on the left:
    // 120000000 ns gives ".120", 120500000 gives ".120500" and 1 gives ".000000001". Zero leaves
    // the fraction empty.
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0)
            std::snprintf(fraction, sizeof fraction, ".%03lld",
                          static_cast<long long>(nanos / 1'000'000));
        else if (nanos % 1000 == 0)
            std::snprintf(fraction, sizeof fraction, ".%06lld",
                          static_cast<long long>(nanos / 1000));
        else
            std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
    }
    return out + fraction + "+00:00";
}

Result<std::string> write_export_json(const ExportData& data) {
    // Exceptions from building or printing the JSON end here and become an ordinary failure, which
    // the command can return.
    try {
        return to_pretty_json_text(Json(data));
    } catch (const std::exception& e) {
        return fail(std::string("Failed to write the export document: ") + e.what());
    }
}

// ---- commands ----

Result<Json> export_all_data_command(Invocation& inv) {
    auto store = settings_store(inv.app);
    if (!store) return fail(store.error());
    ExportData data;
    data.version = std::string(kExportVersion);
    // The hotkey is read from the store, with the default when none is stored; the other four
    // settings are taken from the running state.
    data.settings.hotkey = (*store)->get_string("hotkey").value_or(std::string(kDefaultHotkey));
    AppState& state = inv.app.state();
    data.settings.llm_processing = state.llm_processing.get();
    data.settings.command_mode = state.command_mode.get();
    data.settings.smart_formatting = state.smart_formatting.get();
    data.settings.recording_mode = std::string(recording_mode_text(state.recording_mode.get()));
    // Either table failing to load ends the export, so a backup never silently lacks one of its
    // lists.
    auto dictionary = load_dictionary(inv.app);
    if (!dictionary) return fail(dictionary.error().text);
    auto snippets = load_snippets(inv.app);
    if (!snippets) return fail(snippets.error().text);
    data.dictionary = std::move(*dictionary);
    data.snippets = std::move(*snippets);
    data.exported_at = rfc3339_utc(std::chrono::system_clock::now());
    auto text = write_export_json(data);
    if (!text) return fail(text.error());
    // The reply is one JSON string holding the document's text, not the document as an object;
    // import_data_command takes such a text back as "jsonData".
    return Json(std::move(*text));
}

Result<Json> import_data_command(Invocation& inv) {
    // Read where the request holds it: the document may be the largest a backup can be.
    auto text = arg_text_view(inv, "jsonData");
    if (!text) return fail(text.error());
    auto include_settings = arg_bool(inv, "includeSettings");
    if (!include_settings) return fail(include_settings.error());

    // Whatever the document itself can be refused for is found here, before a connection is opened
    // or a lock taken.
    auto data = read_import(*text);
    if (!data) return fail(data.error());

    // Without a database every entry would come back "skipped" and the import would look done.
    auto db = open_app_database(inv.app);
    if (!db) return fail(db.error().text);
    ImportResult result;
    // IMMEDIATE takes SQLite's write lock at once. No other connection can then add rows between
    // the counting in insert_entries and the insertions, so the totals stay true until the commit.
    if (auto begun = db->execute("BEGIN IMMEDIATE"); !begun) return fail(begun.error().text);
    if (auto inserted = insert_entries(*db, *data, result); !inserted) {
        (void)db->execute("ROLLBACK");
        return fail(inserted.error());
    }
    // A failed COMMIT can leave the transaction open, hence the ROLLBACK; its own result is
    // dropped because the commit's error is the one to report.
    if (auto committed = db->execute("COMMIT"); !committed) {
        (void)db->execute("ROLLBACK");
        return fail(committed.error().text);
    }
    // The settings are not part of the transaction and a ROLLBACK could not undo them, so they
    // come after the COMMIT. If applying them fails, the command reports the error although the
    // entries are already stored.
    if (*include_settings) {
        if (auto applied = apply_settings(inv.app, data->settings); !applied)
            return fail(applied.error());
        result.settings_imported = true;
    }
    return Json(result);
}

}  // namespace zonvo
