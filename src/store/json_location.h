#pragma once
// Where a value sits in a JSON text, for error messages that point the user at the fault.
#include <cstddef>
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

// The first character of the value at `path` in a text that is valid JSON as far as that value
// (whatever follows it); the deepest value that exists when the path goes further.
JsonLocation locate_json_value(std::string_view text, const JsonPath& path);

// The key of the member named `name` in the object at `object`, its `occurrence`-th (from 0) when
// the name is given more than once; the object itself when there is no such member.
JsonLocation locate_json_member(std::string_view text, const JsonPath& object,
                                std::string_view name, std::size_t occurrence = 0);

std::string describe_location(const JsonLocation& location);

}  // namespace zonvo
