#pragma once
// The patterns of the rule-based clean-up, each compiled on first use and shared by every thread.
#include <array>

#include "text/regex.h"

namespace zonvo {

// Hesitation sounds, hedge words, one leading discourse marker; applied in this order.
const std::array<Regex, 3>& filler_patterns();
// "Tuesday, I mean Wednesday": the corrected word, its comma and the correction phrase.
const Regex& self_correction_pattern();
const Regex& multi_space_pattern();

// The pattern texts, for tests and the benchmark.
inline constexpr const char* kHesitationPattern = "(?i)\\b(um+|uh+|er+|ah+|eh+)\\b,?\\s*";
inline constexpr const char* kHedgePattern =
    "(?i)\\b(you know|basically|literally|honestly|obviously|clearly)\\b,?\\s*";
inline constexpr const char* kDiscourseMarkerPattern = "(?i)^(so,?\\s+|well,?\\s+|okay so,?\\s+|alright so,?\\s+)";
inline constexpr const char* kSelfCorrectionPattern =
    "(?i)\\b\\w+,\\s*(I mean|no wait|sorry|actually|or rather|I meant)\\s+";
inline constexpr const char* kMultiSpacePattern = "\\s{2,}";

}  // namespace zonvo
