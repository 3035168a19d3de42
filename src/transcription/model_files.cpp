/*
 * Maps the stored mode to one of two fixed model rows and works out the paths around that model's
 * file. Callers usually read the mode, look up its row, resolve the folder and join the two; the
 * size test and the temporary name build on the result. Two further helpers turn a path into text,
 * one giving nothing for invalid UTF-8 and one escaping it.
 */
#include "transcription/model_files.h"

#include <cstdio>
#include <system_error>

#include "core/folders.h"
#include "core/unicode.h"

namespace zonvo {

namespace {

constexpr LocalModelRow kTiny{LocalModel::Speed, "ggml-tiny.en-q5_1.bin", 31'000'000, "31 MB",
                              "Fastest transcription"};
constexpr LocalModelRow kSmall{LocalModel::Quality, "ggml-small.en-q5_1.bin", 190'000'000, "190 MB",
                               "Higher accuracy transcription"};

}  // namespace

// Returns a reference to a constant that lives as long as the program, so callers may keep the row
// and its string views.
const LocalModelRow& local_model_row(std::string_view mode_text) {
    return mode_text == "quality" ? kSmall : kTiny;
}

const LocalModelRow& local_model_row(LocalModel model) {
    return model == LocalModel::Quality ? kSmall : kTiny;
}

Result<std::string> read_local_model_mode(App& app) {
    auto store = settings_store(app);
    if (!store) return fail(store.error());
    auto value = (*store)->get("local_model_mode");
    if (value && value->is_string()) return value->get<std::string>();
    return std::string("speed");
}

Result<std::filesystem::path> models_dir(App& /*app*/) {
    // The qualified call without arguments picks the other overload, the one that does not take
    // the app.
    auto dir = zonvo::models_dir();
    if (!dir) return fail("Failed to get app data directory: unknown path");
    return *dir;
}

bool is_model_downloaded(const std::filesystem::path& models_folder, std::string_view file_name,
                         std::uint64_t nominal_size) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(models_folder / file_name, ec);
    // The error has to be tested first: on failure file_size returns the largest possible value,
    // which would pass the comparison.
    return !ec && size >= nominal_size / 2;
}

std::filesystem::path model_temp_path(const std::filesystem::path& model_path) {
    auto tmp = model_path;
    // Only the last extension is replaced, so "ggml-tiny.en-q5_1.bin" becomes
    // "ggml-tiny.en-q5_1.bin.tmp" in the same folder, as the final rename needs.
    tmp.replace_extension(".bin.tmp");
    return tmp;
}

std::optional<std::string> path_text(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::string quoted_path_text(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    std::string out = "\"";
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Length of the well-formed UTF-8 sequence starting here, 0 when there is none.
        std::size_t len = 0;
        const unsigned char c = p[i];
        if (c < 0x80)
            len = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3;
        else if (c >= 0xF0 && c <= 0xF4)
            len = 4;
        // The lead byte only promises a length; a sequence cut off by the end or with wrong
        // following bytes is treated as invalid.
        if (len > 1 && (i + len > n || !is_valid_utf8(bytes.substr(i, len)))) len = 0;
        if (len == 0) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
            // Just one byte is skipped, so good text after a bad byte survives: E2 82 41 comes out
            // as \xE2\x82A.
            ++i;
            continue;
        }
        if (len == 1) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                // Doubling the backslash keeps a literal "\xFF" in a name distinct from an escaped
                // byte.
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\0':
                    out += "\\0";
                    break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        char buf[12];
                        std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                        out += buf;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
        } else {
            // Valid multi-byte characters are copied unescaped, so accented names stay readable.
            out.append(bytes, i, len);
        }
        i += len;
    }
    out += "\"";
    return out;
}

}  // namespace zonvo
