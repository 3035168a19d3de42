/*
 * Checks how a release feed's JSON text is turned into an offer, using fixed texts and no network.
 * offered_update has three outcomes that the tests keep apart: an error for a broken feed, a
 * success holding nothing when there is no newer version, and a success holding the update. A last
 * test checks the name under which this build looks itself up in the feed.
 */
#include "updater/release_feed.h"

#include <gtest/gtest.h>

namespace zonvo {
namespace {

// Two platforms with different addresses, so that picking the wrong entry shows in the url.
constexpr std::string_view kFeed = R"({
  "version": "1.0.46",
  "notes": "Faster start",
  "pub_date": "2026-01-12T10:00:00Z",
  "platforms": {
    "linux-x86_64": {"url": "https://releases.example/zonvo-1.0.46-linux-x86_64.tar.gz", "signature": "c2ln"},
    "linux-aarch64": {"url": "https://releases.example/zonvo-1.0.46-linux-aarch64.tar.gz", "signature": "c2ln"}
  }
})";

TEST(ReleaseFeed, OffersOnlyAStrictlyNewerVersionForThisPlatform) {
    auto offered = offered_update(kFeed, "1.0.45", "linux-x86_64");
    // Two layers are opened one after the other: the result must be a success, and the optional
    // inside must hold an update. Only then may it be dereferenced twice below.
    ASSERT_TRUE(offered) << offered.error();
    ASSERT_TRUE(offered->has_value());
    const auto& u = **offered;
    EXPECT_EQ(u.version, "1.0.46");
    EXPECT_EQ(u.current_version, "1.0.45");
    EXPECT_EQ(u.notes, "Faster start");
    EXPECT_EQ(u.date, "2026-01-12T10:00:00Z");
    EXPECT_EQ(u.url, "https://releases.example/zonvo-1.0.46-linux-x86_64.tar.gz");
    EXPECT_EQ(u.signature, "c2ln");
    // The feed is kept whole in raw, with the entry of the other platform too.
    EXPECT_EQ(u.raw["platforms"].size(), 2u);

    // The same version, a later patch and a later major version. 2.0.0 has smaller later numbers
    // than 1.0.46, so the first number must decide.
    for (std::string_view current : {"1.0.46", "1.0.47", "2.0.0"}) {
        auto none = offered_update(kFeed, current, "linux-x86_64");
        ASSERT_TRUE(none) << none.error();
        EXPECT_FALSE(none->has_value()) << current;
    }
    // Same version or older: no package needed, so a missing platform does not matter.
    auto older = offered_update(kFeed, "1.0.46", "linux-riscv64");
    ASSERT_TRUE(older);
    EXPECT_FALSE(older->has_value());
}

TEST(ReleaseFeed, NotesAndDateMayBeAbsent) {
    auto offered = offered_update(
        R"({"version":"1.1.0","platforms":{"linux-x86_64":{"url":"https://h/p.tar.gz","signature":"s"}}})",
        "1.0.45", "linux-x86_64");
    ASSERT_TRUE(offered) << offered.error();
    ASSERT_TRUE(offered->has_value());
    // Missing notes become an empty text, while a missing date stays absent.
    EXPECT_EQ((*offered)->notes, "");
    EXPECT_FALSE((*offered)->date);
}

TEST(ReleaseFeed, ABrokenFeedIsAnErrorNeverUpToDate) {
    // The feeds that get as far as a valid version name 1.0.46, newer than the 1.0.45 asked about,
    // so being up to date can't hide the fault. The last feed gives "version" twice, which is
    // refused as a whole instead of letting one of the two win.
    struct Case {
        std::string_view feed;
        std::string_view error_part;
    } cases[] = {
        {"", "Invalid release feed"},
        {"{\"version\": \"1.0.46\",", "Invalid release feed"},
        {"[]", "expected an object"},
        {R"({"platforms":{}})", "\"version\" is missing"},
        {R"({"version":1,"platforms":{}})", "\"version\": invalid type"},
        {R"({"version":"one","platforms":{}})", "Invalid version"},
        {R"({"version":"1.0.46"})", "\"platforms\" is missing"},
        {R"({"version":"1.0.46","platforms":[]})", "\"platforms\": invalid type"},
        {R"({"version":"1.0.46","notes":5,"platforms":{}})", "\"notes\": invalid type"},
        {R"({"version":"1.0.46","pub_date":true,"platforms":{}})", "\"pub_date\": invalid type"},
        {R"({"version":"1.0.46","platforms":{"linux-aarch64":{"url":"https://h/p","signature":"s"}}})",
         "no package for linux-x86_64"},
        {R"({"version":"1.0.46","platforms":{"linux-x86_64":"https://h/p"}})",
         "\"linux-x86_64\": invalid type"},
        {R"({"version":"1.0.46","platforms":{"linux-x86_64":{"signature":"s"}}})",
         "\"url\" is missing"},
        {R"({"version":"1.0.46","platforms":{"linux-x86_64":{"url":"https://h/p"}}})",
         "\"signature\" is missing"},
        {R"({"version":"1.0.46","platforms":{"linux-x86_64":{"url":"https://h/p","signature":7}}})",
         "\"signature\": invalid type"},
        {R"({"version":"1.0.46","platforms":{"linux-x86_64":{"url":"http://h/p","signature":"s"}}})",
         "not HTTPS"},
        {R"({"version":"1.0.46","version":"9.0.0","platforms":{}})", "Invalid release feed"},
    };
    for (const auto& c : cases) {
        auto r = offered_update(c.feed, "1.0.45", "linux-x86_64");
        // A success that holds no update would stop the test here too, since only the outer result
        // is looked at.
        ASSERT_FALSE(r) << c.feed;
        EXPECT_NE(r.error().find(c.error_part), std::string::npos)
            << c.feed << "\n -> " << r.error();
    }
}

TEST(ReleaseFeed, ThisBuildHasAPlatformKey) {
    // The exact key is checked on x86-64 alone; elsewhere only the system part is.
    EXPECT_TRUE(current_platform_key().starts_with("linux-"));
#if defined(__x86_64__)
    EXPECT_EQ(current_platform_key(), "linux-x86_64");
#endif
}

}  // namespace
}  // namespace zonvo
