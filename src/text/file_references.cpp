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

std::size_t find_phrase(std::string_view text, std::string_view phrase, std::size_t from,
                        bool whole_word) {
    for (std::size_t at = find_ascii_nocase(text, phrase, from); at != std::string_view::npos;
         at = find_ascii_nocase(text, phrase, at + 1)) {
        if (!whole_word || starts_a_word(text, at)) return at;
    }
    return std::string_view::npos;
}

// What a spoken " dot " at `dot` makes of the words around it: the file name is the last word
// before it, the extension the run of letters and digits after it. Both depend on the " dot "
// alone, so every phrase in front of the same " dot " shares them.
struct DotSite {
    std::size_t name_begin = 0, name_end = 0;  // the last word before the " dot "
    std::size_t extension_end = 0;
    bool extension_fits = false;  // not empty and at most kLongestExtension bytes
};

DotSite site_of(std::string_view text, std::size_t dot) {
    DotSite site;
    std::size_t end = dot;
    while (end > 0) {
        std::size_t before = end;
        if (!is_white_space(previous_char(text, before))) break;
        end = before;
    }
    std::size_t begin = end;
    while (begin > 0) {
        std::size_t before = begin;
        if (is_white_space(previous_char(text, before))) break;
        begin = before;
    }
    site.name_begin = begin;
    site.name_end = end;

    const std::size_t start = dot + kDot.size();
    std::size_t ext_end = start;
    while (ext_end < text.size() && ext_end - start <= kLongestExtension) {
        std::size_t next = ext_end;
        if (!is_alphanumeric(next_char(text, next))) break;
        ext_end = next;
    }
    site.extension_end = ext_end;
    site.extension_fits = ext_end > start && ext_end - start <= kLongestExtension;
    return site;
}

// The reference for a phrase ending at `phrase_end` whose first " dot " is the site's, or nothing.
// The phrase ends with a blank, so a name that reaches past it cannot start before it.
std::optional<FileReference> reference_at(std::string_view text, std::size_t phrase_start,
                                          std::size_t phrase_end, std::size_t dot,
                                          const DotSite& site) {
    if (site.name_end <= phrase_end || !site.extension_fits) return std::nullopt;
    std::string reference = "@";
    reference += text.substr(site.name_begin, site.name_end - site.name_begin);
    reference += '.';
    const std::size_t ext_start = dot + kDot.size();
    reference += to_lower_unicode(text.substr(ext_start, site.extension_end - ext_start));
    return FileReference{std::move(reference), site.extension_end - phrase_start};
}

// The first " dot " at or after a position, for positions that only grow: each stretch of text is
// searched once, and a " dot " many phrases lead to is worked out once.
class DotFinder {
  public:
    explicit DotFinder(std::string_view text) : text_(text) {}
    // The " dot " and its site, or nothing when no " dot " follows `from`.
    const DotSite* at_or_after(std::size_t from, std::size_t& dot) {
        if (found_ == std::string_view::npos && searched_ && from >= searched_from_) return nullptr;
        if (!searched_ || from > found_) {
            found_ = find_ascii_nocase(text_, kDot, from);
            searched_ = true;
            searched_from_ = from;
            if (found_ == std::string_view::npos) return nullptr;
            site_ = site_of(text_, found_);
        }
        dot = found_;
        return &site_;
    }

  private:
    std::string_view text_;
    bool searched_ = false;
    std::size_t searched_from_ = 0;
    std::size_t found_ = std::string_view::npos;
    DotSite site_;
};

// Rewrites every reference after `phrase`, searching on after each one. The result is built in
// one pass, so a long text with many references costs no more than its length.
std::string rewrite_all(std::string_view text, std::string_view phrase, bool whole_word) {
    std::string out;
    DotFinder dots(text);
    std::size_t copied = 0;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = find_phrase(text, phrase, from, whole_word);
        if (at == std::string_view::npos) break;
        const std::size_t phrase_end = at + phrase.size();
        std::size_t dot = 0;
        const DotSite* site = dots.at_or_after(phrase_end, dot);
        if (!site) break;  // no " dot " follows: no later phrase can name a file either
        if (auto ref = reference_at(text, at, phrase_end, dot, *site)) {
            if (out.empty()) out.reserve(text.size());
            out.append(text.substr(copied, at - copied));
            out += ref->reference;
            copied = at + ref->span_length;
            from = copied;
        } else {
            from = phrase_end;
        }
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

}  // namespace

std::optional<FileReference> build_file_reference(std::string_view text, std::string_view phrase) {
    if (!starts_with_ascii_nocase(text, phrase)) return std::nullopt;
    const std::size_t dot = find_ascii_nocase(text, kDot, phrase.size());
    if (dot == std::string_view::npos) return std::nullopt;
    return reference_at(text, 0, phrase.size(), dot, site_of(text, dot));
}

std::string format_file_references(std::string_view input) {
    std::string text(input);
    if (std::size_t at = find_phrase(text, "at file ", 0, true); at != std::string::npos) {
        if (auto ref = build_file_reference(std::string_view(text).substr(at), "at file ")) {
            text.replace(at, ref->span_length, ref->reference);
        }
    }
    text = rewrite_all(text, "at ", true);
    return rewrite_all(text, "@ ", false);
}

}  // namespace zonvo
