#pragma once
// Where a value sits in a JSON text, for error messages that point the user at the fault.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zonvo {

struct JsonLocation {
    std::size_t line = 1;
    std::size_t column = 1;
};

// Member names and array indexes from the document's root down to a value.
using JsonPath = std::vector<std::variant<std::string, std::size_t>>;

// The first character of the value at `path` in a text that is valid JSON; the deepest value
// that exists when the path goes further.
JsonLocation locate_json_value(std::string_view text, const JsonPath& path);

struct DuplicateMember {
    std::string name;
    JsonLocation location;
};
// The first member given twice in one object, anywhere in a text that is valid JSON.
std::optional<DuplicateMember> find_duplicate_member(std::string_view text);

std::string describe_location(const JsonLocation& location);

}  // namespace zonvo
