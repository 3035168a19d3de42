#pragma once
// Reading a multipart/form-data body as a fake service receives it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zonvo::testing {

struct FormPart {
    std::string headers;  // the part's header lines, as sent
    std::string name;
    std::optional<std::string> file_name;
    std::string data;
};

// The parts in order; nothing when the body does not follow the boundary of `content_type`.
std::optional<std::vector<FormPart>> parse_multipart(std::string_view content_type,
                                                     std::string_view body);

}  // namespace zonvo::testing
