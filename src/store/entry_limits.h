#pragma once
// The largest dictionary entries and snippets the store keeps. They are the limits a backup
// document is read with, applied wherever entries are added, updated or imported, so everything
// stored can be exported and read back.
#include <cstddef>
#include <string>

#include "core/result.h"
#include "store/dictionary.h"
#include "store/snippets.h"

namespace zonvo {

inline constexpr std::size_t kMaxDictionaryEntries = 10000;
inline constexpr std::size_t kMaxSnippets = 1000;

// Field lengths in characters (Unicode scalar values).
inline constexpr std::size_t kMaxWordChars = 500;
inline constexpr std::size_t kMaxPronunciationChars = 500;
inline constexpr std::size_t kMaxCategoryChars = 100;
inline constexpr std::size_t kMaxTriggerChars = 100;
inline constexpr std::size_t kMaxOutputChars = 10000;
inline constexpr std::size_t kMaxDescriptionChars = 500;

// The first field over its length, as "Dictionary word too long (max 500 chars)".
Status check_dictionary_entry(const DictionaryEntry& entry);
Status check_snippet(const Snippet& snippet);

// "Too many dictionary entries: 10001 (max 10000)" for a `count` over the limit.
Status check_dictionary_count(std::size_t count);
Status check_snippet_count(std::size_t count);

}  // namespace zonvo
