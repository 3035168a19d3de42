#pragma once
// Rule-based clean-up of a transcript: no network, cannot fail, the fallback of every clean-up path.
#include <string>
#include <string_view>

namespace zonvo {

std::string local_cleanup(std::string_view text);

// Sentence-closing punctuation (".", "!", "?", the ellipsis and their CJK and fullwidth forms).
bool closes_sentence(char32_t c);

}  // namespace zonvo
