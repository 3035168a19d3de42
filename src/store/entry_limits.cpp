/*
 * Turns the length and count limits into refusals: a check returns ok, or a failure whose text
 * names the limit. Fields are tested in a fixed order and the first one over its limit ends the
 * check, so a single message comes back even when several are too long.
 */
#include "store/entry_limits.h"

#include "store/text_measure.h"

namespace zonvo {

namespace {

// The limit itself still fits, and bytes do not matter: 500 two-byte letters pass as a word, 501
// letters do not.
bool too_long(const std::string& text, std::size_t max) {
    return count_characters(text) > max;
}

}  // namespace

// The maxima in these texts are written out by hand, so a changed constant needs its text changed
// too.
Status check_dictionary_entry(const DictionaryEntry& entry) {
    if (too_long(entry.word, kMaxWordChars))
        return fail("Dictionary word too long (max 500 chars)");
    // An absent pronunciation has no length and passes.
    if (entry.pronunciation && too_long(*entry.pronunciation, kMaxPronunciationChars)) {
        return fail("Dictionary pronunciation too long (max 500 chars)");
    }
    if (too_long(entry.category, kMaxCategoryChars))
        return fail("Dictionary category too long (max 100 chars)");
    return ok();
}

Status check_snippet(const Snippet& snippet) {
    if (too_long(snippet.trigger, kMaxTriggerChars))
        return fail("Snippet trigger too long (max 100 chars)");
    if (too_long(snippet.output, kMaxOutputChars))
        return fail("Snippet output too long (max 10000 chars)");
    if (snippet.description && too_long(*snippet.description, kMaxDescriptionChars)) {
        return fail("Snippet description too long (max 500 chars)");
    }
    return ok();
}

// `count` is the total being judged: 10000 passes, 10001 is refused.
Status check_dictionary_count(std::size_t count) {
    if (count <= kMaxDictionaryEntries) return ok();
    return fail("Too many dictionary entries: " + std::to_string(count) + " (max " +
                std::to_string(kMaxDictionaryEntries) + ")");
}

Status check_snippet_count(std::size_t count) {
    if (count <= kMaxSnippets) return ok();
    return fail("Too many snippets: " + std::to_string(count) + " (max " +
                std::to_string(kMaxSnippets) + ")");
}

}  // namespace zonvo
