/*
 * Turns a service's HTTP answer into JSON and picks typed members out of it. response_json parses
 * the body, expect_object checks the outermost value, and the member readers then check presence
 * and type. Problems come back as error text and not as exceptions.
 */
#include "transcription/response_json.h"

namespace zonvo {

namespace {

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the rest reads well.
std::string without_exception_tag(std::string text) {
    if (text.starts_with("[json.exception.")) {
        auto end = text.find("] ");
        // Skips the bracket and the blank after it; text without "] " is left whole.
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

// The pointer refers into `object`, so the caller must keep that value alive and unchanged while
// using it. On a value that is not an object, `find` yields the end and the error reads as a
// missing field.
Result<const Json*> member(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) return fail("missing field `" + std::string(key) + "`");
    return &*it;
}

}  // namespace

Result<Json> response_json(const HttpResponse& response) {
    // Checked before parsing, so a body that broke off is reported as a read error and not as bad
    // JSON.
    if (response.body_error) return fail("error reading response body: " + *response.body_error);
    auto value = parse_json_strict(response.body);
    if (!value)
        return fail("error decoding response body: " + without_exception_tag(value.error()));
    return value;
}

Status expect_object(const Json& value) {
    if (!value.is_object())
        return fail("error decoding response body: " + json_type_mismatch(value, "a map"));
    return ok();
}

Result<std::string> required_string(const Json& object, std::string_view key) {
    auto m = member(object, key);
    if (!m) return fail("error decoding response body: " + m.error());
    if (!(*m)->is_string())
        return fail("error decoding response body: " + json_type_mismatch(**m, "a string"));
    return (*m)->get<std::string>();
}

Result<const Json*> required_array(const Json& object, std::string_view key) {
    auto m = member(object, key);
    if (!m) return fail("error decoding response body: " + m.error());
    if (!(*m)->is_array())
        return fail("error decoding response body: " + json_type_mismatch(**m, "a sequence"));
    return *m;
}

Result<const Json*> required_object(const Json& object, std::string_view key) {
    auto m = member(object, key);
    if (!m) return fail("error decoding response body: " + m.error());
    if (!(*m)->is_object())
        return fail("error decoding response body: " + json_type_mismatch(**m, "a map"));
    return *m;
}

Result<double> required_number(const Json& object, std::string_view key) {
    auto m = member(object, key);
    if (!m) return fail("error decoding response body: " + m.error());
    // Integers pass too: 3 is returned as 3.0.
    if (!(*m)->is_number())
        return fail("error decoding response body: " + json_type_mismatch(**m, "f64"));
    return (*m)->get<double>();
}

Result<std::optional<std::string>> optional_string(const Json& object, std::string_view key) {
    auto it = object.find(key);
    // An empty string is not absent: it comes back as a present, empty value.
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string())
        return fail("error decoding response body: " + json_type_mismatch(*it, "a string"));
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace zonvo
