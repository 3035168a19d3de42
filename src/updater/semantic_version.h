#pragma once
// Semantic versions ("1.0.45", "2.0.0-rc.1+build.7"): parsing and precedence, which decides whether
// a release in the feed is newer than the running program.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zonvo {

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers; empty: a release
    std::string build;                     // ignored by precedence

    std::string text() const;  // the canonical form, build part included
};

// Strict: three numbers without leading zeros, then optional "-pre" and "+build" of [0-9A-Za-z-]
// identifiers. A leading "v" is not accepted; the version is also a folder name.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: numbers, then a release above its pre-releases, then the pre-release identifiers
// (numeric ones numerically and below alphanumeric ones, a longer list above its own prefix).
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace zonvo
