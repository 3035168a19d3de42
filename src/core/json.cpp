/*
 * Turns JSON text into values, and values back into text for output and messages. The reading
 * functions first scan the raw text for nesting that is too deep, then feed it to nlohmann's
 * parser or to read_json; both send events to ValueBuilder, which assembles the value and passes
 * object starts, ends and keys to a DuplicateTracker when one is given. A fault from either step
 * comes back as an error, so no half-built value leaves. The entry points differ in the parser
 * they use, the wording of faults and what becomes of repeated members.
 */
#include "core/json.h"

#include <optional>
#include <set>
#include <vector>

#include "core/json_reader.h"

namespace zonvo {

namespace {

// Follows the nesting of objects while a text is parsed and notes keys that occur twice in the
// same object. Arrays are not counted, so an object inside an array is one level below the object
// around the array. For {"a":{"b":1,"b":2}} with args_depth 1 the result is duplicates["a"] = "b".
struct DuplicateTracker {
    // Depth of the object whose keys are the argument keys: 1 for a bare argument object, 2 for
    // the "args" member of an invoke message.
    std::size_t args_depth = 1;
    std::string outer_key;
    // The keys seen so far in each open object, innermost last; its size is the current object
    // depth.
    std::vector<std::set<std::string>> objects;
    std::string top_key;
    std::map<std::string, std::string, std::less<>> duplicates;
    bool any = false;
    std::string first;

    void object_start() { objects.emplace_back(); }
    void object_end() {
        if (!objects.empty()) objects.pop_back();
    }
    void key(const std::string& key) {
        if (objects.size() == 1) outer_key = key;
        if (objects.size() == args_depth) top_key = key;
        // Only the innermost set is consulted, so the same key in an outer object is no duplicate.
        // `any` and `first` cover the whole text, `duplicates` just the arguments.
        if (!objects.empty() && !objects.back().insert(key).second) {
            if (!any) first = key;
            any = true;
            bool in_args = args_depth == 1 || outer_key == "args";
            if (in_args && objects.size() >= args_depth) {
                // try_emplace keeps the first repeated member found under an argument; later ones
                // under the same argument are dropped.
                duplicates.try_emplace(objects.size() == args_depth ? key : top_key, key);
            }
        }
    }
};

// Builds the value from a parser's events (nlohmann's or read_json's) and moves every text out of
// the parser instead of copying it, so a request that carries a large document holds it once
// while it is read, not twice. Members given twice keep the last value, as nlohmann's own builder
// does.
class ValueBuilder final : public JsonEvents {
  public:
    explicit ValueBuilder(DuplicateTracker* tracker) : tracker_(tracker) {}

    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool number_integer(std::int64_t value) override { return put(value); }
    bool number_unsigned(std::uint64_t value) override { return put(value); }
    bool number_float(double value, const std::string&) override { return put(value); }
    bool string(std::string& value) override { return put(std::move(value)); }
    bool binary(Json::binary_t& value) { return put(std::move(value)); }
    bool start_object(std::size_t) override {
        put(Json::object());
        open_.push_back(last_);
        if (tracker_) tracker_->object_start();
        return true;
    }
    bool key(std::string& key) override {
        // The tracker must see the key before the next line moves it away.
        if (tracker_) tracker_->key(key);
        // For a repeated key this finds the existing member, so the new value overwrites the old
        // one and keeps its place in the order.
        slot_ = &(*open_.back())[std::move(key)];
        return true;
    }
    bool end_object() override {
        open_.pop_back();
        if (tracker_) tracker_->object_end();
        return true;
    }
    bool start_array(std::size_t) override {
        put(Json::array());
        open_.push_back(last_);
        return true;
    }
    bool end_array() override {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::string message) override {
        error_ = std::move(message);
        return false;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) {
        error_ = e.what();
        return false;
    }

    // The value, or the parser's message of the first fault: nlohmann's with its tag
    // ("[json.exception.parse_error.101] parse error at line 1, column 2: ..."), read_json's
    // without.
    Result<Json> take() {
        // The error goes first, since root_ may hold whatever was built before the fault.
        if (error_) return fail(std::move(*error_));
        return std::move(root_);
    }

  private:
    template <class Value>
    bool put(Value&& value) {
        if (open_.empty()) {
            root_ = Json(std::forward<Value>(value));
            last_ = &root_;
        } else if (Json& parent = *open_.back(); parent.is_array()) {
            parent.emplace_back(std::forward<Value>(value));
            last_ = &parent.back();
        } else {
            *slot_ = Json(std::forward<Value>(value));
            last_ = slot_;
        }
        return true;
    }

    DuplicateTracker* tracker_;
    Json root_;
    // These pointers stay valid because only the innermost container grows; a reallocation moves
    // its finished children, which are no longer listed here.
    std::vector<Json*> open_;  // the arrays and objects being filled, outermost first
    Json* slot_ = nullptr;     // the member whose key came last
    Json* last_ = nullptr;
    std::optional<std::string> error_;
};

Result<Json> build_value(std::string_view text, DuplicateTracker* tracker) {
    ValueBuilder builder(tracker);
    // The returned flag can be dropped: no event of the builder but parse_error returns false, so
    // a failed parse has left its message there.
    Json::sax_parse(text.data(), text.data() + text.size(), &builder);
    return builder.take();
}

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
            // The byte after a backslash is skipped, so an escaped quote does not end the string;
            // brackets inside strings are not counted at all.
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
                // Without the check an unmatched closer would wrap the unsigned depth.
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
    auto value = build_value(text, nullptr);
    if (!value) return fail(without_tag(value.error()));
    return value;
}

Result<Json> read_json_value(std::string_view text) {
    if (auto deep = json_nesting_fault(text)) return fail(*deep);
    ValueBuilder builder(nullptr);
    read_json(text, builder);
    return builder.take();
}

Result<ParsedArgs> parse_args_json(std::string_view text) {
    DuplicateTracker tracker;
    ParsedArgs out;
    if (auto deep = json_nesting_fault(text)) return fail("invalid args: " + *deep);
    auto value = build_value(text, &tracker);
    if (!value) return fail("invalid args: " + value.error());
    out.value = std::move(*value);
    // A command sent with null for its arguments is treated like one with an empty object. Other
    // values that are not objects pass through unchanged.
    if (out.value.is_null()) out.value = Json::object();
    out.duplicates = std::move(tracker.duplicates);
    return out;
}

Result<InvokeMessage> parse_invoke_message(std::string_view text) {
    DuplicateTracker tracker;
    // The arguments lie one object deeper here, and the tracker then also demands that the outer
    // key is "args", so a repeat inside "id" is not recorded.
    tracker.args_depth = 2;
    if (auto deep = json_nesting_fault(text)) return fail("invalid message: " + *deep);
    // A message may carry a whole backup document: read_json holds its text once, and quickly.
    ValueBuilder builder(&tracker);
    read_json(text, builder);
    auto message = builder.take();
    if (!message) return fail("invalid message: " + message.error());
    if (!message->is_object()) return fail("invalid message: not an object");
    InvokeMessage out;
    if (auto it = message->find("id"); it != message->end()) out.id = *it;
    auto cmd = message->find("cmd");
    if (cmd == message->end() || !cmd->is_string()) return fail("invalid message: no command name");
    out.cmd = cmd->get<std::string>();
    // Missing or null arguments leave the empty object that ParsedArgs starts with; otherwise the
    // value is moved, not copied, as it may be large.
    if (auto args = message->find("args"); args != message->end() && !args->is_null()) {
        out.args.value = std::move(*args);
    }
    out.args.duplicates = std::move(tracker.duplicates);
    return out;
}

Result<Json> parse_json_strict(std::string_view text) {
    DuplicateTracker tracker;
    if (auto deep = json_nesting_fault(text)) return fail(*deep);
    auto value = build_value(text, &tracker);
    if (!value) return fail(value.error());
    // Checked after the parse, so a syntax fault anywhere is reported ahead of a repeated member.
    if (tracker.any) return fail("duplicate field `" + tracker.first + "`");
    return value;
}

std::string to_json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_pretty_json_text(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string text_for_message(std::string_view text, bool quoted) {
    constexpr std::size_t kShown = 64;
    std::string_view start = text;
    if (text.size() > kShown) {
        // The cut steps back while the byte at it is a continuation byte (10xxxxxx), so no
        // character is split: one filling bytes 63 to 65 moves the cut from 64 to 63.
        std::size_t cut = kShown;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
        start = text.substr(0, cut);
    }
    std::string out = quoted ? to_json_text(Json(std::string(start))) : std::string(start);
    if (start.size() < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

std::string json_type_mismatch(const Json& value, std::string_view expected) {
    std::string got;
    switch (value.type()) {
        case Json::value_t::null: got = "null"; break;
        case Json::value_t::boolean: got = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`"; break;
        case Json::value_t::string:
            got = "string " + text_for_message(value.get_ref<const std::string&>(), true);
            break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: got = "integer `" + display_number(value) + "`"; break;
        case Json::value_t::number_float: got = "floating point `" + display_number(value) + "`"; break;
        case Json::value_t::array: got = "sequence"; break;
        case Json::value_t::object: got = "map"; break;
        // Reached by the binary and discarded types, which have no JSON spelling.
        default: got = "value"; break;
    }
    return "invalid type: " + got + ", expected " + std::string(expected);
}

}  // namespace zonvo
