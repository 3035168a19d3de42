/*
 * Finds a command by name in a table, runs its handler on the calling thread or on the app's
 * runtime, and answers with JSON for either the value or the error. Handlers read their arguments
 * through the arg functions, which share one lookup and put the argument and command names into
 * their errors. Structured arguments go through a record reader that accepts an object by field
 * name or an array by position.
 */
#include "core/dispatcher.h"

#include <exception>
#include <limits>

#include "core/logging.h"

namespace zonvo {

namespace {

// Lookup refuses names outside these lengths before it walks the table, so a row with a shorter or
// longer name could not be found until these bounds are changed.
constexpr std::size_t kShortestName = 10;
constexpr std::size_t kLongestName = 31;

Json error_reply(const std::string& text, const Json& details) {
    // Without an object of details the error is a bare JSON string. With one, its entries are
    // placed beside the message, and a "message" entry among them is skipped so that it can't
    // replace the error text.
    if (!details.is_object()) return Json(text);
    Json record = Json::object();
    record["message"] = text;
    for (const auto& [key, value] : details.items()) {
        if (key != "message") record[key] = value;
    }
    return record;
}

void run_and_reply(App& app, const CommandRow& row, CommandRequest& request) {
    // Must outlive the handler call, because its error_details are read again when a failure is
    // turned into the reply.
    Invocation inv{row.name, request.args, app, request.window};
    Result<Json> result = fail("command failed");
    try {
        result = row.handler(inv);
    } catch (const std::exception& e) {
        // Handlers return errors as values; this only keeps a stray exception from losing the reply.
        log_error("zonvo_lib::commands", "Command handler threw",
                  {log_text("command", row.name), log_text("error", e.what())});
        result = fail(e.what());
    }
    CommandReply reply;
    if (result) {
        reply.ok = true;
        reply.json = to_json_text(*result);
    } else {
        reply.ok = false;
        reply.json = to_json_text(error_reply(result.error(), inv.error_details));
    }
    // A request may carry no callback; the handler has still run, and its result is dropped.
    if (request.reply) request.reply(std::move(reply));
}

// A missing key and the duplicate check come first, as for every argument.
Result<const Json*> lookup(const Invocation& inv, std::string_view key, bool required) {
    if (auto dup = inv.args.duplicates.find(key); dup != inv.args.duplicates.end()) {
        return fail(arg_error(inv, key, "duplicate field `" + dup->second + "`"));
    }
    const Json& args = inv.args.value;
    // Arguments that are not an object count as having no keys, so a required key is then reported
    // as missing.
    if (args.is_object()) {
        auto it = args.find(key);
        // Points into the invocation's arguments, so it is valid only as long as they are.
        if (it != args.end()) return &*it;
    }
    if (required) {
        return fail(arg_error(inv, key,
                              "command " + std::string(inv.command) + " missing required key " + std::string(key)));
    }
    // Success with a null pointer means an optional key is absent. A key that is present with JSON
    // null gives a pointer to that null instead, so callers test for both.
    return nullptr;
}

Result<Json> read_field(const Json& v, FieldKind kind) {
    switch (kind) {
        case FieldKind::Text:
            if (!v.is_string()) return fail(json_type_mismatch(v, "a string"));
            return v;
        case FieldKind::Bool:
            if (!v.is_boolean()) return fail(json_type_mismatch(v, "a boolean"));
            return v;
        case FieldKind::Integer: {
            auto i = json_to_i64(v);
            if (!i) return fail(i.error());
            // Rebuilt as a signed 64-bit number, so the caller gets the same type however the
            // parser stored it.
            return Json(*i);
        }
    }
    return fail("unknown field kind");
}

}  // namespace

const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name) {
    if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
    for (const auto& row : table) {
        if (row.name.size() == name.size() && row.name == name) return &row;
    }
    return nullptr;
}

// False means that no row matched, and then no reply is sent from here. True means the handler ran
// or was handed to the runtime, whatever its outcome.
bool dispatch_command(App& app, std::span<const CommandRow> table, CommandRequest request) {
    const CommandRow* row = find_command(table, request.command);
    if (!row) return false;
    // With no runtime set, every command runs here and the caller waits for it.
    if (row->runs == Runs::Sync || !app.runtime) {
        run_and_reply(app, *row, request);
        return true;
    }
    // The request moves into shared ownership because the task can outlive this call. The app and
    // the row are only referred to, so both the App and the command table must outlive the task.
    app.runtime->spawn([&app, row, req = std::make_shared<CommandRequest>(std::move(request))]() mutable {
        run_and_reply(app, *row, *req);
    });
    return true;
}

std::string command_not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

std::string arg_error(const Invocation& inv, std::string_view key, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(inv.command) + "`: " +
           std::string(detail);
}

Result<std::int64_t> json_to_i64(const Json& v) {
    // Unsigned values also count as integers in this library, so they are kept out here and
    // range-checked below: 9223372036854775807 passes and 9223372036854775808 is refused. A float
    // such as 1.0 matches neither branch and ends as a type mismatch.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return fail("invalid value: integer `" + std::to_string(u) + "`, expected i64");
        }
        return static_cast<std::int64_t>(u);
    }
    return fail(json_type_mismatch(v, "i64"));
}

Result<std::string> arg_text(const Invocation& inv, std::string_view key) {
    auto v = lookup(inv, key, true);
    if (!v) return fail(v.error());
    if (!(*v)->is_string()) return fail(arg_error(inv, key, json_type_mismatch(**v, "a string")));
    return (*v)->get<std::string>();
}

Result<std::string_view> arg_text_view(const Invocation& inv, std::string_view key) {
    auto v = lookup(inv, key, true);
    if (!v) return fail(v.error());
    if (!(*v)->is_string()) return fail(arg_error(inv, key, json_type_mismatch(**v, "a string")));
    // A view of the string inside the arguments, not a copy; it must not be kept longer than they
    // are.
    return std::string_view((*v)->get_ref<const std::string&>());
}

Result<bool> arg_bool(const Invocation& inv, std::string_view key) {
    auto v = lookup(inv, key, true);
    if (!v) return fail(v.error());
    if (!(*v)->is_boolean()) return fail(arg_error(inv, key, json_type_mismatch(**v, "a boolean")));
    return (*v)->get<bool>();
}

Result<std::int64_t> arg_int(const Invocation& inv, std::string_view key) {
    auto v = lookup(inv, key, true);
    if (!v) return fail(v.error());
    auto i = json_to_i64(**v);
    if (!i) return fail(arg_error(inv, key, i.error()));
    return *i;
}

Result<std::optional<std::string>> arg_opt_text(const Invocation& inv, std::string_view key) {
    auto v = lookup(inv, key, false);
    if (!v) return fail(v.error());
    // An absent key and a null both mean no value; another type is still an error.
    if (!*v || (*v)->is_null()) return std::optional<std::string>();
    if (!(*v)->is_string()) return fail(arg_error(inv, key, json_type_mismatch(**v, "a string")));
    return std::optional<std::string>((*v)->get<std::string>());
}

Result<std::optional<std::int64_t>> arg_opt_int(const Invocation& inv, std::string_view key) {
    auto v = lookup(inv, key, false);
    if (!v) return fail(v.error());
    if (!*v || (*v)->is_null()) return std::optional<std::int64_t>();
    auto i = json_to_i64(**v);
    if (!i) return fail(arg_error(inv, key, i.error()));
    return std::optional<std::int64_t>(*i);
}

Result<std::vector<Json>> read_record(const Json& value, std::string_view record_name,
                                      std::span<const FieldSpec> fields) {
    // One slot per field, in the order of the specs. Slots start as null, and a skipped optional
    // field stays so, which lets callers read by index.
    std::vector<Json> out(fields.size());
    if (value.is_object()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            auto it = value.find(fields[i].name);
            if (it == value.end() || it->is_null()) {
                if (fields[i].optional) continue;
                // A null in a required field is not called missing; it goes on to read_field and
                // fails there as a type mismatch. Object keys that no spec names are ignored.
                if (it == value.end()) return fail("missing field `" + std::string(fields[i].name) + "`");
            }
            auto field = read_field(*it, fields[i].kind);
            if (!field) return fail(field.error());
            out[i] = std::move(*field);
        }
        return out;
    }
    if (value.is_array()) {
        // By position the count must match exactly, so an optional field still needs an element,
        // null if unset. With three fields, two elements fail as too short and four as too long.
        if (value.size() != fields.size()) {
            if (value.size() < fields.size()) {
                return fail("invalid length " + std::to_string(value.size()) + ", expected struct " +
                            std::string(record_name) + " with " + std::to_string(fields.size()) + " elements");
            }
            return fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (value[i].is_null() && fields[i].optional) continue;
            auto field = read_field(value[i], fields[i].kind);
            if (!field) return fail(field.error());
            out[i] = std::move(*field);
        }
        return out;
    }
    return fail(json_type_mismatch(value, "struct " + std::string(record_name)));
}

Result<std::vector<Json>> arg_record(const Invocation& inv, std::string_view key,
                                     std::string_view record_name, std::span<const FieldSpec> fields) {
    auto v = lookup(inv, key, true);
    if (!v) return fail(v.error());
    auto record = read_record(**v, record_name, fields);
    // The record reader knows only field names, so the argument and command are added to its error
    // here.
    if (!record) return fail(arg_error(inv, key, record.error()));
    return record;
}

}  // namespace zonvo
