/*
 * Splits a multipart/form-data body by walking from one delimiter to the next with a single
 * offset. A part's headers end at the blank line, quoted_parameter reads the name and file name
 * out of them, and the data runs up to the next delimiter. A break in this layout gives nothing,
 * not the parts read so far.
 */
#include "multipart.h"

namespace zonvo::testing {

namespace {

std::optional<std::string> quoted_parameter(std::string_view headers, std::string_view key) {
    const std::string marker = std::string(key) + "=\"";
    // The leading "; " keeps a search for name from matching the tail of filename, where "file"
    // stands before it.
    auto at = headers.find("; " + marker);
    if (at == std::string_view::npos) return std::nullopt;
    at += 2 + marker.size();
    auto end = headers.find('"', at);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(headers.substr(at, end - at));
}

}  // namespace

std::optional<std::vector<FormPart>> parse_multipart(std::string_view content_type,
                                                     std::string_view body) {
    const std::string_view prefix = "multipart/form-data; boundary=";
    if (!content_type.starts_with(prefix)) return std::nullopt;
    const std::string delimiter = "--" + std::string(content_type.substr(prefix.size()));
    if (!body.starts_with(delimiter)) return std::nullopt;
    std::vector<FormPart> parts;
    std::size_t at = delimiter.size();
    while (true) {
        if (body.substr(at, 2) == "--")
            return body.substr(at) == "--\r\n" ? std::optional(parts) : std::nullopt;
        if (body.substr(at, 2) != "\r\n") return std::nullopt;
        at += 2;
        auto head_end = body.find("\r\n\r\n", at);
        if (head_end == std::string_view::npos) return std::nullopt;
        FormPart part;
        part.headers = std::string(body.substr(at, head_end - at));
        part.name = quoted_parameter(part.headers, "name").value_or("");
        part.file_name = quoted_parameter(part.headers, "filename");
        at = head_end + 4;
        // The line break before a delimiter belongs to the delimiter, so it stays out of the data
        // and is stepped over by the 2 below.
        auto next = body.find("\r\n" + delimiter, at);
        if (next == std::string_view::npos) return std::nullopt;
        part.data = std::string(body.substr(at, next - at));
        parts.push_back(std::move(part));
        at = next + 2 + delimiter.size();
    }
}

}  // namespace zonvo::testing
