#include "store/export_import.h"

#include <cstdio>
#include <ctime>

#include "core/app.h"
#include "core/hotkey.h"
#include "core/modes.h"
#include "store/commands.h"
#include "store/database.h"
#include "store/entry_limits.h"
#include "store/json_location.h"
#include "store/text_measure.h"

namespace zonvo {

namespace {

constexpr std::array<std::string_view, 5> kExportDataMembers = {
    "version", "exported_at", "settings", "dictionary", "snippets"};

struct ReadFault {
    std::string detail;
    JsonPath path;
};

std::string fault_text(std::string_view text, const ReadFault& fault) {
    return "Invalid import file: " + fault.detail + " at " +
           describe_location(locate_json_value(text, fault.path));
}

bool kind_fits(const Json& value, FieldKind kind) {
    switch (kind) {
        case FieldKind::Text:
            return value.is_string();
        case FieldKind::Bool:
            return value.is_boolean();
        case FieldKind::Integer:
            return static_cast<bool>(json_to_i64(value));
    }
    return false;
}

// A record by the dispatcher's rules; on a fault, the path points at the member that caused it.
Result<std::vector<Json>> read_located_record(const Json& value, std::string_view name,
                                              std::span<const FieldSpec> fields,
                                              const JsonPath& path, ReadFault& fault) {
    auto record = read_record(value, name, fields);
    if (record) return record;
    fault = {record.error(), path};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Json* member = nullptr;
        JsonPath at = path;
        if (value.is_object()) {
            auto it = value.find(fields[i].name);
            if (it == value.end()) continue;
            member = &*it;
            at.emplace_back(std::string(fields[i].name));
        } else if (value.is_array() && value.size() == fields.size()) {
            member = &value[i];
            at.emplace_back(i);
        } else {
            break;
        }
        if (member->is_null() && fields[i].optional) continue;
        if (!kind_fits(*member, fields[i].kind)) {
            fault.path = std::move(at);
            break;
        }
    }
    return fail(record.error());
}

// The five members of the document, by name or by position.
Result<std::array<Json*, 5>> document_members(Json& doc, ReadFault& fault) {
    std::array<Json*, 5> out{};
    if (doc.is_object()) {
        for (std::size_t i = 0; i < kExportDataMembers.size(); ++i) {
            auto it = doc.find(kExportDataMembers[i]);
            if (it == doc.end()) {
                fault = {"missing field `" + std::string(kExportDataMembers[i]) + "`", {}};
                return fail(fault.detail);
            }
            out[i] = &*it;
        }
        return out;
    }
    if (doc.is_array()) {
        if (doc.size() != kExportDataMembers.size()) {
            fault = {doc.size() < kExportDataMembers.size()
                         ? "invalid length " + std::to_string(doc.size()) +
                               ", expected struct ExportData with 5 elements"
                         : "invalid length " + std::to_string(doc.size()) +
                               ", expected fewer elements in array",
                     {}};
            return fail(fault.detail);
        }
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = &doc[i];
        return out;
    }
    fault = {json_type_mismatch(doc, "struct ExportData"), {}};
    return fail(fault.detail);
}

JsonPath member_path(const Json& doc, std::size_t index) {
    if (doc.is_array()) return JsonPath{index};
    return JsonPath{std::string(kExportDataMembers[index])};
}

// Each record's part of the parsed document is let go once it is read, so that a large backup is
// held about once, not twice, while it is read.
template <class T, class FromFields>
Result<std::vector<T>> read_list(Json& list, const JsonPath& path, std::string_view record_name,
                                 std::span<const FieldSpec> fields, FromFields from_fields,
                                 ReadFault& fault) {
    if (!list.is_array()) {
        fault = {json_type_mismatch(list, "a sequence"), path};
        return fail(fault.detail);
    }
    std::vector<T> out;
    out.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        JsonPath at = path;
        at.emplace_back(i);
        auto record = read_located_record(list[i], record_name, fields, at, fault);
        if (!record) return fail(record.error());
        out.push_back(from_fields(*record));
        list[i] = nullptr;
    }
    return out;
}

Result<ExportData> read_document(Json& doc, ReadFault& fault) {
    auto members = document_members(doc, fault);
    if (!members) return fail(members.error());
    ExportData data;
    for (std::size_t i = 0; i < 2; ++i) {
        if (!(*members)[i]->is_string()) {
            fault = {json_type_mismatch(*(*members)[i], "a string"), member_path(doc, i)};
            return fail(fault.detail);
        }
    }
    data.version = (*members)[0]->get<std::string>();
    data.exported_at = (*members)[1]->get<std::string>();

    auto settings = read_located_record(*(*members)[2], "ExportSettings", kExportSettingsFields,
                                        member_path(doc, 2), fault);
    if (!settings) return fail(settings.error());
    data.settings = ExportSettings{(*settings)[0].get<std::string>(), (*settings)[1].get<bool>(),
                                   (*settings)[2].get<bool>(), (*settings)[3].get<std::string>(),
                                   (*settings)[4].get<bool>()};

    auto dictionary =
        read_list<DictionaryEntry>(*(*members)[3], member_path(doc, 3), "DictionaryEntry",
                                   kDictionaryEntryFields, dictionary_entry_from_fields, fault);
    if (!dictionary) return fail(dictionary.error());
    data.dictionary = std::move(*dictionary);

    auto snippets = read_list<Snippet>(*(*members)[4], member_path(doc, 4), "Snippet",
                                       kSnippetFields, snippet_from_fields, fault);
    if (!snippets) return fail(snippets.error());
    data.snippets = std::move(*snippets);
    return data;
}

Status check_entries(const ExportData& data) {
    for (const auto& entry : data.dictionary) {
        if (auto fits = check_dictionary_entry(entry); !fits) return fits;
    }
    for (const auto& snippet : data.snippets) {
        if (auto fits = check_snippet(snippet); !fits) return fits;
    }
    return ok();
}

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
    if (!is_constraint_violation(inserted.error())) return fail(inserted.error().text);
    ++skipped;
    return ok();
}

// Every entry in document order on one connection and in one transaction: other commands wait
// for one short write instead of thousands of openings, and a failure leaves nothing behind.
Status insert_entries(Connection& db, const ExportData& data, ImportResult& result) {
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
    try {
        return to_pretty_json_text(Json(data));
    } catch (const std::exception& e) {
        return fail(std::string("Failed to write the export document: ") + e.what());
    }
}

Result<ExportData> read_export_document(std::string_view text) {
    auto doc = parse_json_limited(text);
    if (!doc) return fail("Invalid import file: " + doc.error());
    if (auto duplicate = find_duplicate_member(text)) {
        return fail("Invalid import file: duplicate field `" + duplicate->name + "` at " +
                    describe_location(duplicate->location));
    }
    ReadFault fault;
    auto data = read_document(*doc, fault);
    if (!data) return fail(fault_text(text, fault));
    return data;
}

Status check_import(std::string_view text, const ExportData& data) {
    if (text.size() > kMaxImportBytes) {
        return fail("Import file too large: " + std::to_string(text.size()) + " bytes (max " +
                    std::to_string(kMaxImportBytes) + " bytes)");
    }
    if (data.dictionary.size() > kMaxImportDictionaryEntries) {
        return fail("Too many dictionary entries: " + std::to_string(data.dictionary.size()) +
                    " (max " + std::to_string(kMaxImportDictionaryEntries) + ")");
    }
    if (data.snippets.size() > kMaxImportSnippets) {
        return fail("Too many snippets: " + std::to_string(data.snippets.size()) + " (max " +
                    std::to_string(kMaxImportSnippets) + ")");
    }
    if (data.settings.hotkey != kDefaultHotkey) {
        if (auto valid = validate_hotkey(data.settings.hotkey); !valid) return valid;
    }
    if (!recording_mode_from_exact_text(data.settings.recording_mode)) {
        return fail("Invalid recording mode: " + data.settings.recording_mode);
    }
    return check_entries(data);
}

// ---- commands ----

Result<Json> export_all_data_command(Invocation& inv) {
    auto store = settings_store(inv.app);
    if (!store) return fail(store.error());
    ExportData data;
    data.version = std::string(kExportVersion);
    data.settings.hotkey = (*store)->get_string("hotkey").value_or(std::string(kDefaultHotkey));
    AppState& state = inv.app.state();
    data.settings.llm_processing = state.llm_processing.get();
    data.settings.command_mode = state.command_mode.get();
    data.settings.smart_formatting = state.smart_formatting.get();
    data.settings.recording_mode = std::string(recording_mode_text(state.recording_mode.get()));
    auto dictionary = load_dictionary(inv.app);
    if (!dictionary) return fail(dictionary.error().text);
    auto snippets = load_snippets(inv.app);
    if (!snippets) return fail(snippets.error().text);
    data.dictionary = std::move(*dictionary);
    data.snippets = std::move(*snippets);
    data.exported_at = rfc3339_utc(std::chrono::system_clock::now());
    auto text = write_export_json(data);
    if (!text) return fail(text.error());
    return Json(std::move(*text));
}

Result<Json> import_data_command(Invocation& inv) {
    auto text = arg_text(inv, "jsonData");
    if (!text) return fail(text.error());
    auto include_settings = arg_bool(inv, "includeSettings");
    if (!include_settings) return fail(include_settings.error());

    auto data = read_export_document(*text);
    if (!data) return fail(data.error());
    if (auto checked = check_import(*text, *data); !checked) return fail(checked.error());

    // Without a database every entry would come back "skipped" and the import would look done.
    auto db = open_app_database(inv.app);
    if (!db) return fail(db.error().text);
    ImportResult result;
    if (auto begun = db->execute("BEGIN IMMEDIATE"); !begun) return fail(begun.error().text);
    if (auto inserted = insert_entries(*db, *data, result); !inserted) {
        (void)db->execute("ROLLBACK");
        return fail(inserted.error());
    }
    if (auto committed = db->execute("COMMIT"); !committed) {
        (void)db->execute("ROLLBACK");
        return fail(committed.error().text);
    }
    if (*include_settings) {
        if (auto applied = apply_settings(inv.app, data->settings); !applied)
            return fail(applied.error());
        result.settings_imported = true;
    }
    return Json(result);
}

}  // namespace zonvo
