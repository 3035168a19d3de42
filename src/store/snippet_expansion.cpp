/*
 * Replaces spoken triggers in a text by their outputs without regard to letter case. Both text and
 * trigger are lower-cased by the same function, the trigger is searched for in the lower-case
 * copy, and the hit is mapped back to byte offsets of the original, where the output is put in.
 * The lower-case copy describes one exact text, so it is rebuilt after each replacement.
 */
#include "store/snippet_expansion.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "core/unicode.h"

namespace zonvo {

namespace {

// The text lower-cased one character at a time, with the source offset of every position where a
// character's lower-case form begins (-1 inside a form), so that a match found in the lower-case
// text maps back to whole characters of the original even when lower-casing changes lengths.
struct LoweredText {
    std::string lower;
    std::vector<std::int64_t> source_at;
};

// For a two-byte character whose lower-case form takes three bytes, source_at becomes 0, -1, -1,
// 2: the last entry is the text's length, so a match that ends with the text has an end offset
// too.
LoweredText lower_by_character(std::string_view text) {
    LoweredText out;
    out.lower.reserve(text.size());
    out.source_at.reserve(text.size() + 1);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        out.source_at.resize(out.lower.size() + 1, -1);
        out.source_at[out.lower.size()] = start;
        const char c = text[static_cast<std::size_t>(i)];
        if (static_cast<std::uint8_t>(c) < 0x80) {
            out.lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            ++i;
            continue;
        }
        // U8_NEXT moves i past the character, or past the ill-formed bytes with cp negative.
        UChar32 cp;
        U8_NEXT(bytes, i, length, cp);
        std::string_view character =
            text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        // A byte that starts no valid character stands for itself.
        out.lower += cp < 0 ? std::string(character) : to_lower_unicode(character);
    }
    out.source_at.resize(out.lower.size() + 1, -1);
    out.source_at[out.lower.size()] = length;
    return out;
}

struct Span {
    std::size_t begin;
    std::size_t end;
};

std::optional<Span> find_first(const LoweredText& text, const std::string& lower_trigger) {
    std::size_t from = 0;
    while (from <= text.lower.size()) {
        std::size_t pos = text.lower.find(lower_trigger, from);
        if (pos == std::string::npos) return std::nullopt;
        const std::int64_t begin = text.source_at[pos];
        const std::int64_t end = text.source_at[pos + lower_trigger.size()];
        // A -1 means the match starts or ends inside one character's lower-case form, which has no
        // place in the original to cut at, so the search goes on one byte further.
        if (begin >= 0 && end >= 0)
            return Span{static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
        from = pos + 1;
    }
    return std::nullopt;
}

}  // namespace

SnippetExpansion expand_snippets_with(const std::vector<Snippet>& snippets, std::string_view text) {
    SnippetExpansion result{std::string(text), false};
    if (snippets.empty()) return result;
    std::vector<const Snippet*> order;
    order.reserve(snippets.size());
    for (const auto& s : snippets) order.push_back(&s);
    // Length is counted in bytes of the trigger as stored. With "sign" and "sign off", the text
    // "sign off" goes to the longer one.
    std::stable_sort(order.begin(), order.end(), [](const Snippet* a, const Snippet* b) {
        return a->trigger.size() > b->trigger.size();
    });

    LoweredText lowered = lower_by_character(result.text);
    for (const Snippet* snippet : order) {
        const std::string lower_trigger = lower_by_character(snippet->trigger).lower;
        auto span = find_first(lowered, lower_trigger);
        if (!span) continue;
        result.text.replace(span->begin, span->end - span->begin, snippet->output);
        result.expanded = true;
        // The replacement shifts the offsets behind it, so the old map would cut the next trigger
        // at wrong places.
        lowered = lower_by_character(result.text);
    }
    return result;
}

SnippetExpansion expand_snippets(App& app, std::string_view text) {
    auto snippets = load_snippets(app);
    if (!snippets) return SnippetExpansion{std::string(text), false};
    return expand_snippets_with(*snippets, text);
}

}  // namespace zonvo
