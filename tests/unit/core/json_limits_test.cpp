// Every reader of JSON from outside refuses nesting deeper than the limit with its usual error,
// before a value that deep exists: walking, copying or writing one recurses once per level.
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "transcription/http_client.h"
#include "transcription/response_json.h"

namespace zonvo {
namespace {

std::string nested(std::size_t levels, const std::string& inside = "") {
    return std::string(levels, '[') + inside + std::string(levels, ']');
}

TEST(JsonDepth, EachReaderRefusesNestingBeyondTheLimitInItsOwnWords) {
    const std::string deep = R"({"entry":)" + nested(100000) + "}";
    // The object counts as a level: the 256th bracket goes one deeper than allowed.
    const std::string where = "parse error at line 1, column 265: nesting deeper than 256 levels";
    EXPECT_EQ(parse_args_json(deep).error(), "invalid args: " + where);
    EXPECT_EQ(parse_invoke_message(R"({"id":1,"cmd":"x","args":)" + deep + "}").error(),
              "invalid message: parse error at line 1, column 289: nesting deeper than 256 levels");
    EXPECT_EQ(parse_json_strict(deep).error(), where);
    EXPECT_EQ(parse_json_limited(deep).error(), where);

    HttpResponse reply;
    reply.status = 200;
    reply.body = R"({"text":)" + nested(5000) + "}";
    EXPECT_EQ(response_json(reply).error(),
              "error decoding response body: parse error at line 1, column 264: nesting deeper "
              "than 256 levels");
}

TEST(JsonDepth, TheLimitItselfIsAcceptedAndBracketsInTextsDoNotCount) {
    EXPECT_TRUE(parse_json_strict(nested(256)).has_value());
    EXPECT_FALSE(parse_json_strict(nested(257)).has_value());
    // Brackets inside strings, escaped quotes included, are text.
    const std::string text = R"({"a":"[[[[\"{{{{","b":)" + nested(250, R"("]]]\\")") + "}";
    auto value = parse_json_strict(text);
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ((*value)["a"], "[[[[\"{{{{");
    // The line and column point at the bracket that goes too deep.
    EXPECT_EQ(json_nesting_fault("{\n  \"k\": " + nested(300)),
              "parse error at line 2, column 263: nesting deeper than 256 levels");
    // Other faults stay the parser's to report.
    EXPECT_FALSE(json_nesting_fault("[[[").has_value());
    EXPECT_TRUE(parse_json_limited("[[[").error().starts_with("parse error at line 1, column 4"));
}

// A number beyond a double's range stops the parser with another kind of exception than a syntax
// fault; every reader reports it like one instead of letting it end the program.
TEST(JsonNumbers, ANumberTooLargeForADoubleIsAReadersErrorNotACrash) {
    const std::string text = R"({"entry":[1,-2.5e310]})";
    const std::string why = "number overflow parsing '-2.5e310'";
    EXPECT_EQ(parse_json_limited(text).error(), why);
    EXPECT_TRUE(parse_json_strict(text).error().ends_with(why)) << parse_json_strict(text).error();
    EXPECT_TRUE(parse_args_json(text).error().starts_with("invalid args: "))
        << parse_args_json(text).error();
    EXPECT_TRUE(parse_invoke_message(R"({"id":1,"cmd":"x","args":)" + text + "}")
                    .error()
                    .starts_with("invalid message: "));

    HttpResponse reply;
    reply.status = 200;
    reply.body = R"({"text":"hi","duration":1e400})";
    EXPECT_TRUE(response_json(reply).error().starts_with("error decoding response body: "))
        << response_json(reply).error();
}

}  // namespace
}  // namespace zonvo
