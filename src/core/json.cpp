#include "core/json.h"

#include <set>
#include <vector>

namespace zonvo {

namespace {

struct DuplicateTracker {
    // Depth of the object whose keys are the argument keys: 1 for a bare argument object, 2 for
    // the "args" member of an invoke message.
    std::size_t args_depth = 1;
    std::string outer_key;
    std::vector<std::set<std::string>> objects;
    std::string top_key;
    std::map<std::string, std::string, std::less<>> duplicates;
    bool any = false;
    std::string first;

    bool on_event(int /*depth*/, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start: objects.emplace_back(); break;
            case Json::parse_event_t::object_end:
                if (!objects.empty()) objects.pop_back();
                break;
            case Json::parse_event_t::key: {
                const auto& key = parsed.get_ref<const std::string&>();
                if (objects.size() == 1) outer_key = key;
                if (objects.size() == args_depth) top_key = key;
                if (!objects.empty() && !objects.back().insert(key).second) {
                    if (!any) first = key;
                    any = true;
                    bool in_args = args_depth == 1 || outer_key == "args";
                    if (in_args && objects.size() >= args_depth) {
                        duplicates.try_emplace(objects.size() == args_depth ? key : top_key, key);
                    }
                }
                break;
            }
            default: break;
        }
        return true;
    }
};

std::string display_number(const Json& v) {
    return v.dump();
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; the rest reads well.
std::string without_tag(std::string message) {
    if (auto tag = message.find("] ");
        message.starts_with("[json.exception") && tag != std::string::npos) {
        message.erase(0, tag + 2);
    }
    return message;
}

}  // namespace

std::optional<std::string> json_nesting_fault(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    std::size_t line = 1;
    std::size_t column = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        ++column;
        if (c == '\n') {
            ++line;
            column = 0;
            continue;
        }
        if (in_string) {
            if (c == '\\') {
                ++i;
                ++column;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > max_depth) {
                    return "parse error at line " + std::to_string(line) + ", column " +
                           std::to_string(column) + ": nesting deeper than " +
                           std::to_string(max_depth) + " levels";
                }
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}

Result<Json> parse_json_limited(std::string_view text) {
    if (auto deep = json_nesting_fault(text)) return fail(*deep);
    try {
        return Json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return fail(without_tag(e.what()));
    }
}

Result<ParsedArgs> parse_args_json(std::string_view text) {
    DuplicateTracker tracker;
    ParsedArgs out;
    if (auto deep = json_nesting_fault(text)) return fail("invalid args: " + *deep);
    try {
        out.value = Json::parse(text, [&](int d, Json::parse_event_t e, Json& p) { return tracker.on_event(d, e, p); });
    } catch (const std::exception& e) {
        return fail(std::string("invalid args: ") + e.what());
    }
    if (out.value.is_null()) out.value = Json::object();
    out.duplicates = std::move(tracker.duplicates);
    return out;
}

Result<InvokeMessage> parse_invoke_message(std::string_view text) {
    DuplicateTracker tracker;
    tracker.args_depth = 2;
    Json message;
    if (auto deep = json_nesting_fault(text)) return fail("invalid message: " + *deep);
    try {
        message = Json::parse(text, [&](int d, Json::parse_event_t e, Json& p) { return tracker.on_event(d, e, p); });
    } catch (const std::exception& e) {
        return fail(std::string("invalid message: ") + e.what());
    }
    if (!message.is_object()) return fail("invalid message: not an object");
    InvokeMessage out;
    if (auto it = message.find("id"); it != message.end()) out.id = *it;
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return fail("invalid message: no command name");
    out.cmd = cmd->get<std::string>();
    if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
        out.args.value = std::move(*args);
    }
    out.args.duplicates = std::move(tracker.duplicates);
    return out;
}

Result<Json> parse_json_strict(std::string_view text) {
    DuplicateTracker tracker;
    Json value;
    if (auto deep = json_nesting_fault(text)) return fail(*deep);
    try {
        value = Json::parse(text, [&](int d, Json::parse_event_t e, Json& p) { return tracker.on_event(d, e, p); });
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
    if (tracker.any) return fail("duplicate field `" + tracker.first + "`");
    return value;
}

std::string to_json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_pretty_json_text(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string json_type_mismatch(const Json& value, std::string_view expected) {
    std::string got;
    switch (value.type()) {
        case Json::value_t::null: got = "null"; break;
        case Json::value_t::boolean: got = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`"; break;
        case Json::value_t::string: got = "string " + to_json_text(value); break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: got = "integer `" + display_number(value) + "`"; break;
        case Json::value_t::number_float: got = "floating point `" + display_number(value) + "`"; break;
        case Json::value_t::array: got = "sequence"; break;
        case Json::value_t::object: got = "map"; break;
        default: got = "value"; break;
    }
    return "invalid type: " + got + ", expected " + std::string(expected);
}

}  // namespace zonvo
