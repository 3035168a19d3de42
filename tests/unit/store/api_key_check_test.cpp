/*
 * Checks API keys against a table of accepted and refused values, with the exact error text. A
 * Groq key is tested for its prefix and then for 20 bytes, a Deepgram key for 20 bytes alone, and
 * an empty key passes both.
 */
#include <gtest/gtest.h>

#include "store/api_keys.h"

namespace zonvo {
namespace {

TEST(ApiKeyChecks, GroqPrefixComesBeforeLengthAndDeepgramHasOnlyLength) {
    const std::string prefix_error = "Groq API key should start with 'gsk_'";
    EXPECT_EQ(prefix_error.size(), 37u);
    // Lengths are bytes of the whole key: gsk_ plus 15 letters is 19 and refused, plus 16 is 20
    // and accepted. Four euro signs of three bytes each after 8 letters also make 20, though only
    // 12 characters.
    struct Case {
        const char* name;
        bool groq;
        std::string key;
        std::string error;  // empty: accepted
    } cases[] = {
        {"groq empty clears", true, "", ""},
        {"groq three bytes", true, "gsk", prefix_error},
        {"groq wrong prefix", true, "abc_" + std::string(30, 'x'), prefix_error},
        {"groq leading blank", true, " gsk_" + std::string(30, 'x'), prefix_error},
        {"groq upper-case prefix", true, "GSK_" + std::string(30, 'x'), prefix_error},
        {"groq 19 bytes", true, "gsk_" + std::string(15, 'x'), "Groq API key appears too short"},
        {"groq 20 bytes", true, "gsk_" + std::string(16, 'x'), ""},
        {"deepgram empty clears", false, "", ""},
        {"deepgram one byte", false, "x", "Deepgram API key appears too short"},
        {"deepgram 19 bytes", false, std::string(19, 'x'), "Deepgram API key appears too short"},
        {"deepgram 20 bytes", false, std::string(20, 'x'), ""},
        {"deepgram counts bytes", false, std::string(8, 'x') + "\u20ac\u20ac\u20ac\u20ac", ""},
    };
    for (const auto& c : cases) {
        auto result = c.groq ? check_groq_api_key(c.key) : check_deepgram_api_key(c.key);
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value()) << c.name;
        } else {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error(), c.error) << c.name;
        }
    }
}

}  // namespace
}  // namespace zonvo
