/*
 * Finds where a value or member key begins in raw JSON text and gives it as a line and column. A
 * Scanner moves a byte cursor forward over the text without building a tree; walk uses it to
 * follow a path step by step, and location_of turns the offset where it stopped into a position.
 * Each lookup makes its own Scanner, so calls share no state.
 */
#include "store/json_location.h"

#include "core/json.h"

namespace zonvo {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Walks a text that is already known to be valid JSON; no recursion, so deep nesting is harmless.
struct Scanner {
    std::string_view text;
    std::size_t i = 0;

    bool done() const { return i >= text.size(); }
    // Past the end this gives a zero byte, which matches no JSON delimiter, so callers can compare
    // without a bounds check.
    char at() const { return done() ? '\0' : text[i]; }
    void blanks() {
        while (!done() && is_blank(text[i])) ++i;
    }
    // At an opening quote; ends after the closing one.
    std::string string() {
        const std::size_t start = i++;
        // A backslash moves two bytes, so an escaped quote does not end the string. Only text with
        // escapes goes through the JSON parser; if that throws, the raw text is returned with its
        // quotes.
        bool escaped = false;
        while (!done() && text[i] != '"') i += text[i] == '\\' ? (escaped = true, 2) : 1;
        ++i;
        std::string_view raw = text.substr(start, i - start);
        if (!escaped) return std::string(raw.substr(1, raw.size() - 2));
        try {
            return Json::parse(raw).get<std::string>();
        } catch (const std::exception&) {
            return std::string(raw);
        }
    }
    // At an opening quote; ends after the closing one, without decoding what is between.
    void skip_string() {
        ++i;
        while (!done() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
        ++i;
    }
    void skip_value() {
        // The value ends once depth is back at 0: for [1,{"a":2}] it goes 1, 2, 1, 0. A scalar
        // stays at 0 and stops before the comma or bracket that callers check next.
        int depth = 0;
        do {
            char c = at();
            if (c == '"') {
                skip_string();
            } else if (c == '{' || c == '[') {
                ++depth;
                ++i;
            } else if (c == '}' || c == ']') {
                --depth;
                ++i;
            } else if (depth > 0 && (c == ',' || c == ':' || is_blank(c))) {
                ++i;
            } else {
                while (!done() && !is_blank(text[i]) && text[i] != ',' && text[i] != ']' &&
                       text[i] != '}')
                    ++i;
            }
            if (done()) return;
        } while (depth > 0);
    }
    // At '{': moves to the value of `name` and returns true, or stays put and returns false.
    bool enter_member(const std::string& name) {
        const std::size_t object = i++;
        while (true) {
            blanks();
            if (at() != '"') break;
            std::string key = string();
            blanks();
            ++i;  // ':'
            blanks();
            if (key == name) return true;
            skip_value();
            blanks();
            if (at() != ',') break;
            ++i;
        }
        // Going back to the brace leaves the cursor on the deepest value found, which walk relies
        // on.
        i = object;
        return false;
    }
    bool enter_element(std::size_t index) {
        const std::size_t array = i++;
        for (std::size_t k = 0;; ++k) {
            blanks();
            if (at() == ']' || done()) break;
            // In [10,20], index 1 skips 10 and its comma and stops at offset 4; index 2 meets the
            // closing bracket and the cursor returns to offset 0.
            if (k == index) return true;
            skip_value();
            blanks();
            if (at() != ',') break;
            ++i;
        }
        i = array;
        return false;
    }
};

JsonLocation location_of(std::string_view text, std::size_t offset) {
    JsonLocation loc;
    for (std::size_t k = 0; k < offset && k < text.size(); ++k) {
        if (text[k] == '\n') {
            ++loc.line;
            loc.column = 1;
        } else if ((static_cast<unsigned char>(text[k]) & 0xc0) != 0x80) {
            // UTF-8 continuation bytes are not counted, so a two-byte character moves the column
            // by one.
            ++loc.column;
        }
    }
    return loc;
}

// Moves to the value at `path`; false, staying at the deepest value that exists, when the path
// goes further.
bool walk(Scanner& s, const JsonPath& path) {
    s.blanks();
    for (const auto& step : path) {
        bool entered = false;
        if (const auto* name = std::get_if<std::string>(&step)) {
            // The opening character is checked first because enter_member and enter_element step
            // over it unseen.
            entered = s.at() == '{' && s.enter_member(*name);
        } else {
            entered = s.at() == '[' && s.enter_element(std::get<std::size_t>(step));
        }
        if (!entered) return false;
    }
    return true;
}

}  // namespace

JsonLocation locate_json_value(std::string_view text, const JsonPath& path) {
    Scanner s{text};
    (void)walk(s, path);
    return location_of(text, s.i);
}

JsonLocation locate_json_member(std::string_view text, const JsonPath& object,
                                std::string_view name, std::size_t occurrence) {
    Scanner s{text};
    if (!walk(s, object)) return location_of(text, s.i);
    if (s.at() != '{') return location_of(text, s.i);
    const std::size_t start = s.i++;
    while (true) {
        s.blanks();
        if (s.at() != '"') break;
        const std::size_t key_at = s.i;
        // The count drops only on a matching name: in {"a":1,"a":2} with occurrence 1, the first
        // key lowers it to 0 and the second, at offset 7, is returned.
        if (s.string() == name && occurrence-- == 0) return location_of(text, key_at);
        s.blanks();
        ++s.i;  // ':'
        s.blanks();
        s.skip_value();
        s.blanks();
        if (s.at() != ',') break;
        ++s.i;
    }
    return location_of(text, start);
}

std::string describe_location(const JsonLocation& location) {
    return "line " + std::to_string(location.line) + " column " + std::to_string(location.column);
}

}  // namespace zonvo
