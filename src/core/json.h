#pragma once
// JSON as exchanged with the front-end: key order is kept (replies write record fields in order),
// output is compact, and invalid UTF-8 is replaced instead of throwing.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zonvo {

using Json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects accepted in JSON read from outside. Values deeper than
// this are refused before parsing: walking or copying them recurses once per level.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Where a JSON text goes deeper than `max_depth` levels: "parse error at line 1, column 257:
// nesting deeper than 256 levels", in the parser's own form. Nothing when it stays within; the
// text's other faults are left to the parser.
std::optional<std::string> json_nesting_fault(std::string_view text,
                                              std::size_t max_depth = kMaxJsonDepth);

// Json::parse with the depth limit; a fault of either kind is the parser's message without its
// "[json.exception...] " tag.
Result<Json> parse_json_limited(std::string_view text);

// The same with read_json (core/json_reader.h): each text held once, for texts that may be large.
// Faults are read_json's messages, without a tag.
Result<Json> read_json_value(std::string_view text);

struct ParsedArgs {
    Json value = Json::object();
    // For each top-level key whose value (or the key itself) had a member given twice: that member.
    std::map<std::string, std::string, std::less<>> duplicates;
};

// Parses a command's argument object, remembering members given twice instead of silently keeping
// the last one.
Result<ParsedArgs> parse_args_json(std::string_view text);

// A bridge invoke message {"id", "cmd", "args"}: members given twice inside "args" are remembered
// per argument key, as parse_args_json does.
struct InvokeMessage {
    Json id;
    std::string cmd;
    ParsedArgs args;
};
Result<InvokeMessage> parse_invoke_message(std::string_view text);

// Parses any JSON text; a member given twice anywhere is refused.
Result<Json> parse_json_strict(std::string_view text);

std::string to_json_text(const Json& value);
std::string to_pretty_json_text(const Json& value);

// A text someone sent, as a message shows it: as JSON when `quoted`, and past 64 bytes cut to its
// first whole characters followed by "... (<length> bytes)". A message names a value; it need not
// carry a document sent in its place.
std::string text_for_message(std::string_view text, bool quoted);

// "invalid type: string \"x\", expected a boolean": how a value of the wrong JSON type is reported
// (a text as `text_for_message` shows it).
std::string json_type_mismatch(const Json& value, std::string_view expected);

}  // namespace zonvo
