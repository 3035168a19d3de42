#include "text/file_references.h"

#include "core/unicode.h"
#include "text/unicode_chars.h"

namespace zonvo {

namespace {

constexpr std::string_view kDot = " dot ";
constexpr std::size_t kLongestExtension = 10;

// "at" must be a word of its own: "that main dot rs" names no file.
bool starts_a_word(std::string_view text, std::size_t pos) {
    if (pos == 0) return true;
    return !is_alphanumeric(previous_char(text, pos));
}

std::size_t find_phrase(std::string_view text, std::string_view phrase, std::size_t from, bool whole_word) {
    for (std::size_t at = find_ascii_nocase(text, phrase, from); at != std::string_view::npos;
         at = find_ascii_nocase(text, phrase, at + 1)) {
        if (!whole_word || starts_a_word(text, at)) return at;
    }
    return std::string_view::npos;
}

std::string_view last_word(std::string_view text) {
    std::size_t pos = text.size();
    std::size_t end = pos;
    while (pos > 0) {
        std::size_t before = pos;
        if (is_white_space(previous_char(text, before))) break;
        pos = before;
    }
    return text.substr(pos, end - pos);
}

// Rewrites every reference after `phrase`, searching on after each one.
void rewrite_all(std::string& text, std::string_view phrase, bool whole_word) {
    std::size_t from = 0;
    while (true) {
        std::size_t at = find_phrase(text, phrase, from, whole_word);
        if (at == std::string::npos) return;
        if (auto ref = build_file_reference(std::string_view(text).substr(at), phrase)) {
            text.replace(at, ref->span_length, ref->reference);
            from = at + ref->reference.size();
        } else {
            from = at + phrase.size();
        }
    }
}

}  // namespace

std::optional<FileReference> build_file_reference(std::string_view text, std::string_view phrase) {
    if (!starts_with_ascii_nocase(text, phrase)) return std::nullopt;
    std::string_view rest = text.substr(phrase.size());
    std::size_t dot = find_ascii_nocase(rest, kDot);
    if (dot == std::string_view::npos) return std::nullopt;

    std::string_view name_part = trim_unicode(rest.substr(0, dot));
    if (name_part.empty()) return std::nullopt;
    std::string_view name = last_word(name_part);

    std::size_t ext_start = dot + kDot.size();
    std::size_t ext_end = ext_start;
    while (ext_end < rest.size()) {
        std::size_t next = ext_end;
        if (!is_alphanumeric(next_char(rest, next))) break;
        ext_end = next;
    }
    std::size_t ext_length = ext_end - ext_start;
    if (ext_length == 0 || ext_length > kLongestExtension) return std::nullopt;

    std::string reference = "@";
    reference += name;
    reference += '.';
    reference += to_lower_unicode(rest.substr(ext_start, ext_length));
    return FileReference{std::move(reference), phrase.size() + ext_end};
}

std::string format_file_references(std::string_view input) {
    std::string text(input);
    if (std::size_t at = find_phrase(text, "at file ", 0, true); at != std::string::npos) {
        if (auto ref = build_file_reference(std::string_view(text).substr(at), "at file ")) {
            text.replace(at, ref->span_length, ref->reference);
        }
    }
    rewrite_all(text, "at ", true);
    rewrite_all(text, "@ ", false);
    return text;
}

}  // namespace zonvo
