/*
 * Feeds a table of addresses, each with the same fixed origin, to judge_navigation and compares
 * the verdict: Load for the origin's own pages, Download for its blobs, Refuse for the rest.
 */
#include "shell/navigation_rule.h"

#include <gtest/gtest.h>

namespace zonvo {
namespace {

constexpr std::string_view kOrigin = "zonvo://localhost";

TEST(NavigationRule, OwnPagesLoadOwnBlobsDownloadAndEverythingElseIsRefused) {
    struct Case {
        std::string_view uri;
        NavigationVerdict verdict;
    };
    const Case cases[] = {
        {"zonvo://localhost/", NavigationVerdict::Load},
        {"zonvo://localhost/minibar?x=1", NavigationVerdict::Load},
        {"blob:zonvo://localhost/1b4e28ba-2fa1-11d2-883f-0016d3cca427",
         NavigationVerdict::Download},
        // Someone else's blob, or an address dressed up as one of ours.
        {"blob:https://example.com/1b4e28ba-2fa1-11d2-883f-0016d3cca427",
         NavigationVerdict::Refuse},
        {"blob:zonvo://localhost.example.com/1b4e28ba", NavigationVerdict::Refuse},
        {"blob:zonvo://localhost/", NavigationVerdict::Refuse},
        {"blob:zonvo://localhost/../etc/passwd", NavigationVerdict::Refuse},
        {"blob:zonvo://localhost/1b4e28ba#x", NavigationVerdict::Refuse},
        {"zonvo://localhost.evil/", NavigationVerdict::Refuse},
        {"zonvo://localhost", NavigationVerdict::Refuse},
        {"https://example.com/", NavigationVerdict::Refuse},
        {"data:text/html,<p>hi</p>", NavigationVerdict::Refuse},
        {"about:blank", NavigationVerdict::Refuse},
        {"", NavigationVerdict::Refuse},
    };
    for (const auto& c : cases) EXPECT_EQ(judge_navigation(c.uri, kOrigin), c.verdict) << c.uri;
}

}  // namespace
}  // namespace zonvo
