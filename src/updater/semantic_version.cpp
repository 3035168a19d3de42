/*
 * Turns version text into a SemanticVersion and back, and puts two of them in order. Parsing cuts
 * the text from its end: first the build, then the pre-release, then the three numbers, and each
 * piece is checked by a helper that quotes the whole text in its error. The comparison leans on
 * what parsing has established, namely that numeric identifiers carry no leading zeros, so a
 * SemanticVersion filled in by other means must keep to that rule too.
 */
#include "updater/semantic_version.h"

#include <algorithm>
#include <charconv>

namespace zonvo {

namespace {

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Once the digit check has passed, the one failure left for from_chars is overflow:
// 18446744073709551615 is accepted, 18446744073709551616 is too large. A lone "0" passes, while
// "01" is refused.
Result<std::uint64_t> number(std::string_view part, std::string_view whole) {
    std::uint64_t value = 0;
    if (!all_digits(part) || (part.size() > 1 && part.front() == '0')) {
        return fail("Invalid version \"" + std::string(whole) + "\": \"" + std::string(part) +
                    "\" is not a number");
    }
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size()) {
        return fail("Invalid version \"" + std::string(whole) + "\": \"" + std::string(part) +
                    "\" is too large");
    }
    return value;
}

// Empty pieces are kept, so "1..2" gives "1", "" and "2", and an empty text gives one empty piece;
// the callers' checks rely on this to refuse stray dots. The views point into `text` and are valid
// only as long as its characters are.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        out.push_back(
            text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

// `numeric_rule` is set for pre-releases and not for builds: "007" is fine in a build but refused
// in a pre-release, where "0" and "00a" still pass.
Status check_identifiers(const std::vector<std::string_view>& ids, std::string_view whole,
                         bool numeric_rule) {
    for (auto id : ids) {
        if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) {
            return fail("Invalid version \"" + std::string(whole) + "\": bad identifier \"" +
                        std::string(id) + "\"");
        }
        if (numeric_rule && all_digits(id) && id.size() > 1 && id.front() == '0') {
            return fail("Invalid version \"" + std::string(whole) + "\": \"" + std::string(id) +
                        "\" has a leading zero");
        }
    }
    return ok();
}

}  // namespace

std::string SemanticVersion::text() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre_release.size(); ++i)
        out += (i == 0 ? "-" : ".") + pre_release[i];
    if (!build.empty()) out += "+" + build;
    return out;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    std::string_view rest = text;
    std::string_view build;
    // The build has to go first because it may contain dashes: in "1.0.0+a-b" the dash is no start
    // of a pre-release. A second "+" stays in the build and fails the identifier check.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        build = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        if (auto s = check_identifiers(split(build, '.'), text, false); !s) return fail(s.error());
    }
    std::string_view pre;
    // Tells "1.0.0" from "1.0.0-": `pre` is empty for both, but the second must be refused for its
    // empty identifier.
    bool has_pre = false;
    // Only the first dash separates; "1.0.0-a-b" has the single identifier "a-b".
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        has_pre = true;
    }
    auto core = split(rest, '.');
    if (core.size() != 3)
        return fail("Invalid version \"" + std::string(text) + "\": expected major.minor.patch");
    SemanticVersion v;
    auto major = number(core[0], text);
    if (!major) return fail(major.error());
    auto minor = number(core[1], text);
    if (!minor) return fail(minor.error());
    auto patch = number(core[2], text);
    if (!patch) return fail(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    if (has_pre) {
        auto ids = split(pre, '.');
        if (auto s = check_identifiers(ids, text, true); !s) return fail(s.error());
        for (auto id : ids) v.pre_release.emplace_back(id);
    }
    v.build = std::string(build);
    return v;
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release ranks above every pre-release of the same numbers.
    if (a.pre_release.empty() && b.pre_release.empty()) return std::strong_ordering::equal;
    if (a.pre_release.empty()) return std::strong_ordering::greater;
    if (b.pre_release.empty()) return std::strong_ordering::less;
    std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& x = a.pre_release[i];
        const std::string& y = b.pre_release[i];
        bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            // Compared as numbers without converting: no leading zeros, so length decides first.
            if (auto c = x.size() <=> y.size(); c != 0) return c;
            // Digit strings of equal length sort by character just as by value: "12" comes before
            // "15", while "9" against "10" was settled by length.
            if (auto c = x <=> y; c != 0) return c;
        } else if (xn != yn) {
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x <=> y; c != 0) {
            return c;
        }
    }
    // Reached when all shared identifiers are equal, so "alpha" comes before "alpha.1".
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace zonvo
