/*
 * Exercises parsing, ordering and printing of semantic versions. Each row of the precedence table
 * goes through order(), which parses both strings and reduces their comparison to a sign, and is
 * checked in both directions. The second test checks the parsed fields, the text form and a list
 * of malformed strings.
 */
#include "updater/semantic_version.h"

#include <gtest/gtest.h>

namespace zonvo {
namespace {

// Folds the comparison result to -1, 0 or 1, so table rows can hold plain ints and be negated.
int order(std::string_view a, std::string_view b) {
    auto x = parse_semantic_version(a);
    auto y = parse_semantic_version(b);
    EXPECT_TRUE(x && y) << a << " / " << b;
    auto c = compare_versions(*x, *y);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TEST(SemanticVersion, Precedence) {
    struct Case {
        std::string_view a, b;
        int expected;
    } cases[] = {
        {"1.0.45", "1.0.45", 0},
        {"1.0.46", "1.0.45", 1},
        {"1.0.44", "1.0.45", -1},
        {"1.1.0", "1.0.99", 1},
        {"2.0.0", "1.99.99", 1},
        {"1.0.10", "1.0.9", 1},        // numbers, not text
        {"1.0.45", "1.0.45-rc.1", 1},  // a release ranks above its pre-releases
        {"1.0.46-rc.1", "1.0.45", 1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numeric below alphanumeric
        {"1.0.0-alpha.beta", "1.0.0-beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},  // numeric identifiers numerically
        {"1.0.0-beta.11", "1.0.0-rc.1", -1},
        {"1.0.45+build.7", "1.0.45", 0},  // build parts do not count
        {"18446744073709551615.0.0", "18446744073709551614.0.0", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(order(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign: 1.1.0 against 1.0.99 gives 1, the reverse -1.
        // Equal rows stay 0.
        EXPECT_EQ(order(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(SemanticVersion, ParsesOnlyStrictVersions) {
    auto v = parse_semantic_version("1.0.45");
    // Must be fatal, because the checks below dereference v.
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 0u);
    EXPECT_EQ(v->patch, 45u);
    EXPECT_TRUE(v->pre_release.empty());
    EXPECT_EQ(v->text(), "1.0.45");
    EXPECT_EQ(parse_semantic_version("2.0.0-rc.1+build.7")->text(), "2.0.0-rc.1+build.7");

    // The version also names a folder: nothing that could climb out of one gets through.
    for (std::string_view bad :
         {"", "1", "1.0", "1.0.45.1", "v1.0.45", "01.0.0", "1.0.045", "1.0.0-", "1.0.0+",
          "1.0.0-rc..1", "1.0.0-01", "1.0.0-rc/1", "../1.0.0", "1.0.0/..", " 1.0.0", "1.0.x",
          "18446744073709551616.0.0", "1.-1.0", "1.0.0-rc_1"}) {
        // 18446744073709551616 is 2^64, one above the largest major number in the precedence
        // table, so it must be refused, not wrapped to 0.
        EXPECT_FALSE(parse_semantic_version(bad)) << '"' << bad << '"';
    }
}

}  // namespace
}  // namespace zonvo
