#include "text/cleanup_patterns.h"

namespace zonvo {

// The closing \b of the first two keeps them from eating the start of longer words ("error",
// "ahead", "umbrella").
const std::array<Regex, 3>& filler_patterns() {
    static const std::array<Regex, 3> patterns = {
        Regex::compile_or_die(kHesitationPattern),
        Regex::compile_or_die(kHedgePattern),
        Regex::compile_or_die(kDiscourseMarkerPattern),
    };
    return patterns;
}

const Regex& self_correction_pattern() {
    static const Regex pattern = Regex::compile_or_die(kSelfCorrectionPattern);
    return pattern;
}

const Regex& multi_space_pattern() {
    static const Regex pattern = Regex::compile_or_die(kMultiSpacePattern);
    return pattern;
}

}  // namespace zonvo
