#pragma once
// Routing of the front-end's named commands. The one command table (src/app/command_table.cpp)
// lists every command; handlers read their arguments with the readers below and return a value or
// an error text, and the dispatcher sends exactly one reply for every routed request.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/json.h"
#include "core/result.h"

namespace zonvo {

struct Invocation {
    std::string_view command;
    const ParsedArgs& args;
    App& app;
    std::string_view window;  // label of the calling window, from the transport
    // Set by a handler whose failure the front-end tells apart by kind (a refused key, a missing
    // microphone): the reply's error is then a record of the error text as "message" followed by
    // these members, instead of the bare text.
    Json error_details = nullptr;
};

using Handler = Result<Json> (*)(Invocation&);

enum class Runs : std::uint8_t { Sync, Async };

struct CommandRow {
    std::string_view name;
    Runs runs;
    Handler handler;
};

// A success carries the value's JSON text; a failure the error text as a JSON string, or the
// record of Invocation::error_details.
struct CommandReply {
    bool ok = false;
    std::string json;
};

struct CommandRequest {
    std::string command;
    ParsedArgs args;
    std::string window;
    std::function<void(CommandReply)> reply;
};

// True when the name is in the table (the handler has replied or its task will). False otherwise:
// the request is dropped unanswered and the shell replies command_not_found_text.
bool dispatch_command(App& app, std::span<const CommandRow> table, CommandRequest request);
const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name);
std::string command_not_found_text(std::string_view name);

// ---- argument readers: the first failing argument ends the request with its error ----
std::string arg_error(const Invocation& inv, std::string_view key, std::string_view detail);
Result<std::string> arg_text(const Invocation& inv, std::string_view key);
// The same without a copy, for texts that may be large; valid while the request lives.
Result<std::string_view> arg_text_view(const Invocation& inv, std::string_view key);
Result<bool> arg_bool(const Invocation& inv, std::string_view key);
Result<std::int64_t> arg_int(const Invocation& inv, std::string_view key);
Result<std::optional<std::string>> arg_opt_text(const Invocation& inv, std::string_view key);
Result<std::optional<std::int64_t>> arg_opt_int(const Invocation& inv, std::string_view key);

// ---- records: an object with the fields' names, or an array of the field values in order ----
enum class FieldKind : std::uint8_t { Text, Bool, Integer };
struct FieldSpec {
    std::string_view name;
    FieldKind kind;
    bool optional;  // missing and null both mean absent
};
// One JSON value per field, in field order; null for an absent optional field. Errors are the
// reader's detail ("missing field `word`", "invalid type: ...").
Result<std::vector<Json>> read_record(const Json& value, std::string_view record_name,
                                      std::span<const FieldSpec> fields);
// A required record argument, read as above; errors come back as argument errors.
Result<std::vector<Json>> arg_record(const Invocation& inv, std::string_view key,
                                     std::string_view record_name, std::span<const FieldSpec> fields);

// Integer reading shared by arguments and record fields: "invalid type: ..., expected i64".
Result<std::int64_t> json_to_i64(const Json& value);

}  // namespace zonvo
