// The reader of large texts takes what nlohmann's parser takes, as the same values, says where a
// text goes wrong in the same terms, and stops where its handler stops it.
#include "core/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"

namespace zonvo {
namespace {

// The table holds no expected results: the groups are labels for the reader of the test, and the
// verdict comes from comparing both readers on each text. The last row passes its length of 5
// because a string built from a bare literal would end at the NUL byte.
TEST(JsonReader, ReadsWhatTheParserReadsAsTheSameValues) {
    const std::vector<std::string> texts = {
        // Taken.
        "null",
        " true ",
        "\tfalse\r\n",
        "0",
        "-0",
        "42",
        "-42",
        "9223372036854775807",
        "-9223372036854775808",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775809",
        "1.5",
        "-1.25e3",
        "1E2",
        "2e-3",
        "1e-400",
        "4.9e-324",
        "0.1",
        R"("")",
        R"("plain")",
        R"("\" \\ \/ \b \f \n \r \t")",
        R"("\u0041\u00e9\u20ac\ud83d\ude00")",
        "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"",
        "[]",
        "{}",
        "[1,[2,[3,{}]],{\"a\":[]}]",
        R"({"a":1,"b":{"c":"d"},"a":2})",
        "\xEF\xBB\xBF{\"bom\":true}",
        " [ 1 , 2 ] ",
        R"({"k\u0000ey":"v"})",
        // Refused.
        "",
        " ",
        "nul",
        "tru",
        "falsey",
        "01",
        "-",
        "1.",
        "1e",
        "1e+",
        ".5",
        "+1",
        "1e400",
        "-2.5e310",
        "[1,]",
        "[1 2]",
        "{\"a\"}",
        "{\"a\":}",
        "{\"a\":1,}",
        "{a:1}",
        "{\"a\":1",
        "[",
        "\"open",
        R"("\x")",
        R"("\u12")",
        R"("\ud800")",
        R"("\udc00")",
        R"("\ud800\u0041")",
        "\"\x01\"",
        "\"\n\"",
        "\"\xC0\x80\"",
        "\"\xE0\x80\x80\"",
        "\"\xED\xA0\x80\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\x80\"",
        "\"\xC3\"",
        "\"\xF0\x9F\x98\"",
        "{} {}",
        "1 2",
        "[1]]",
        "\xEF\xBB\xBF",
        " \xEF\xBB\xBF[]",
        "\xEF\xBB[]",
        "'a'",
        "NaN",
        "[Infinity]",
        std::string("\"a\0b\"", 5),
    };
    // The established parser runs first as the reference; the reader under test must agree with it
    // on acceptance, value and type.
    for (const auto& text : texts) {
        auto reference = parse_json_limited(text);
        auto read = read_json_value(text);
        // Ends the test on disagreement, because the checks below dereference both results once
        // the first is known to hold a value.
        ASSERT_EQ(read.has_value(), reference.has_value())
            << text << ": " << (read ? read->dump() : read.error()) << " / "
            << (reference ? reference->dump() : reference.error());
        if (read) {
            EXPECT_EQ(*read, *reference) << text;
            // Equality alone is too weak: nlohmann compares numbers across kinds, so an integer 1
            // equals a float 1.0. The type check catches a number near the 64-bit limits, such as
            // 18446744073709551616, that is stored as another kind than the reference has.
            EXPECT_EQ(read->type(), reference->type()) << text;
        }
    }
    // nlohmann's parser takes a NUL byte after the value for the end of the text; it is no blank.
    EXPECT_FALSE(read_json_value(std::string("[1]\0", 4)).has_value());
}

TEST(JsonReader, FaultsSayWhereInTheParsersTerms) {
    struct Case {
        std::string text;
        std::string starts;
    } cases[] = {
        {"{\n  \"version\": \n}",
         "parse error at line 3, column 1: syntax error while parsing value - unexpected '}'"},
        {"[[[",
         "parse error at line 1, column 4: syntax error while parsing value - unexpected end of "
         "input"},
        {"{} {}",
         "parse error at line 1, column 4: syntax error while parsing value - unexpected '{'; "
         "expected end of input"},
        {"[1,]", "parse error at line 1, column 4: "},
        {"{\"a\" 1}",
         "parse error at line 1, column 6: syntax error while parsing object separator"},
        {"\"ab\x01\"",
         "parse error at line 1, column 4: syntax error while parsing value - invalid string: "
         "control character U+0001"},
        {"[\n\"\xC0\x80\"]",
         "parse error at line 2, column 2: syntax error while parsing value - invalid string: "
         "ill-formed UTF-8"},
        {"\"unterminated",
         "parse error at line 1, column 14: syntax error while parsing value - invalid string: "
         "missing closing quote"},
    };
    for (const auto& c : cases) {
        auto read = read_json_value(c.text);
        ASSERT_FALSE(read.has_value()) << c.text;
        // Only the beginning is compared, so wording that follows the listed part may change
        // without breaking the test.
        EXPECT_TRUE(read.error().starts_with(c.starts)) << c.text << ": " << read.error();
    }
}

// Records what it is handed and stops at the value `stop_at` (counting from 1).
struct StoppingHandler final : JsonEvents {
    // Keys and brackets count as well as plain values. Left at 0 the handler never stops, since
    // the count is already 1 at the first comparison.
    int stop_at = 0;
    int values = 0;
    std::vector<std::string> seen;
    // Records before it decides, so the refused event is still the last entry in seen. Returning
    // false is how a handler tells the reader to stop.
    bool step(std::string what) {
        seen.push_back(std::move(what));
        return ++values != stop_at;
    }
    bool null() override { return step("null"); }
    bool boolean(bool) override { return step("bool"); }
    bool number_integer(std::int64_t) override { return step("int"); }
    // Keeps the digits, unlike the other number events, which record just their kind; the expected
    // lists below can therefore name the number itself.
    bool number_unsigned(std::uint64_t v) override { return step(std::to_string(v)); }
    bool number_float(double, const std::string&) override { return step("float"); }
    // The added quotes keep a string apart from other events: the value "null" is recorded with
    // quotes, the null event without.
    bool string(std::string& v) override { return step('"' + v + '"'); }
    bool start_object(std::size_t) override { return step("{"); }
    bool key(std::string& k) override { return step(k + ":"); }
    bool end_object() override { return step("}"); }
    bool start_array(std::size_t) override { return step("["); }
    bool end_array() override { return step("]"); }
    // Goes into seen without being counted by step, so an unexpected fault shows up as an extra
    // entry in the exact comparisons below.
    bool parse_error(std::string message) override {
        seen.push_back("error: " + message);
        return false;
    }
};

// Stopping must look different from a fault: read_json returns false, yet seen holds no "error:"
// entry.
TEST(JsonReader, AHandlerThatStopsIsHandedNothingMore) {
    // What follows the value the handler refuses is never looked at, broken as it is.
    StoppingHandler handler;
    // The fourth event is the number 1, after the opening brace, the key and the opening bracket.
    handler.stop_at = 4;
    const std::string text = R"({"list":[1,2,3,"four"], "then": nothing a reader could take)";
    EXPECT_FALSE(read_json(text, handler));
    EXPECT_EQ(handler.seen, (std::vector<std::string>{"{", "list:", "[", "1"}));

    // The counterpart without a stop: the result is true and the events arrive in document order,
    // each key before its value and each closing bracket after its contents.
    StoppingHandler whole;
    EXPECT_TRUE(read_json(R"({"a":[1,{"b":"c"}],"d":null})", whole));
    EXPECT_EQ(whole.seen, (std::vector<std::string>{"{", "a:", "[", "1", "{", "b:", "\"c\"", "}",
                                                    "]", "d:", "null", "}"}));
}

// A reader that called itself once per level would need a million stack frames here and would
// likely overflow the stack.
TEST(JsonReader, NestingIsReadWithoutRecursion) {
    // Far deeper than any caller accepts; only the reader's own stack of open brackets grows.
    const std::size_t levels = 1'000'000;
    StoppingHandler handler;
    EXPECT_TRUE(read_json(std::string(levels, '[') + std::string(levels, ']'), handler));
    // One event per bracket gives 2,000,000 entries, so neither a bracket nor the closing half was
    // dropped.
    EXPECT_EQ(handler.seen.size(), 2 * levels);
}

}  // namespace
}  // namespace zonvo
