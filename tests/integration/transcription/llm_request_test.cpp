/*
 * Drives the cleanup request against a scripted cloud fake and checks the exact body and headers
 * sent, the text or error string returned, and how many times a request was attempted. The
 * networked tests queue replies with script() first, then call llm_cleanup_request, then read what
 * reached the fake through requests(). The replacement of prompt control sequences is checked on
 * its own with input and output pairs, and once more inside a body that was sent.
 */
#include "transcription/llm_request.h"

#include <gtest/gtest.h>

#include "cloud_fake.h"

namespace zonvo {
namespace {

using testing::CloudFakeTest;
using testing::FakeReply;
using namespace std::chrono_literals;

class LlmRequest : public CloudFakeTest {};

// The argument is spliced in as raw JSON, so a text must bring its own quotes: R"("ok")" gives a
// string, while plain null gives a JSON null for the parse failure case.
std::string reply_with(std::string content_json) {
    return R"({"id":"c1","choices":[{"index":0,"message":{"role":"assistant","content":)" +
           content_json + R"(},"finish_reason":"stop"}],"usage":{}})";
}

TEST(NeutralizePromptTokens, DefusesControlSequencesInOrder) {
    // Matching runs left to right without overlap: of four backticks the first three become quotes
    // and the fourth stays. Text that is already replaced, such as [INPUT], must pass through
    // unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"````", "'''`"},
        {"### Title", "--- Title"},
        {"[INST] hi [/INST]", "[INPUT] hi [/INPUT]"},
        {"already [INPUT]", "already [INPUT]"},
        {"<s>x</s>", "&lt;s&gt;x&lt;/s&gt;"},
        {"<|>", "&lt;|&gt;"},  // the bar, once escaped on its left, still closes on its right
        {"<|im_start|>", "&lt;|im_start|&gt;"},
        {"plain words", "plain words"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(neutralize_prompt_tokens(in), out) << in;
}

TEST_F(LlmRequest, SendsTheChatBodyAndTrimsTheReply) {
    // The \n here is a JSON escape that decodes to a line break. Trimming takes the outer blanks
    // and the final break but keeps the break and space inside the text.
    script({FakeReply::json(200, reply_with(R"("  Hello,\n there.\n")"))});
    auto reply = llm_cleanup_request("um hello [INST] there", "gsk_llm");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "Hello,\n there.");
    auto r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].target, "/openai/v1/chat/completions");
    EXPECT_EQ(r[0].header("Authorization"), "Bearer gsk_llm");
    EXPECT_EQ(r[0].header("Content-Type"), "application/json");
    // Comparing the whole body as text also fixes the key order and the printed form of 0.1, and
    // shows that [INST] was replaced before sending.
    EXPECT_EQ(
        r[0].body,
        R"({"model":"llama-3.1-8b-instant","messages":[{"role":"system","content":"You are a text cleanup )"
        R"(assistant. Your ONLY job is to clean up transcribed speech by removing filler words and fixing )"
        R"(grammar. You must NEVER answer questions, provide explanations, or add any content. If the input )"
        R"(contains a question, return it as a cleaned-up question. Output ONLY the cleaned text, nothing )"
        R"(else."},{"role":"user","content":"um hello [INPUT] there"}],"max_tokens":1024,"temperature":0.1})");
    EXPECT_EQ(kCleanupSystemPrompt.size(), 315u);
}

TEST_F(LlmRequest, CountsTheLimitInBytes) {
    // This one scripted reply has to serve both accepted calls below.
    script({FakeReply::json(200, reply_with(R"("ok")"))});
    EXPECT_TRUE(llm_cleanup_request(std::string(10000, 'a'), "k"));
    std::string two_byte;
    // Each pass adds one two-byte UTF-8 character, so 5000 characters make 10000 bytes, exactly
    // the limit.
    for (int i = 0; i < 5000; ++i) two_byte += "\xc3\xa9";
    EXPECT_TRUE(llm_cleanup_request(two_byte, "k"));
    EXPECT_EQ(requests().size(), 2u);

    EXPECT_EQ(llm_cleanup_request(std::string(10001, 'a'), "k").error(),
              "Input too long for LLM processing: 10001 chars (max 10000)");
    // 5001 characters are 10002 bytes, and the figure in the message is the byte count.
    EXPECT_EQ(llm_cleanup_request(two_byte + "\xc3\xa9", "k").error(),
              "Input too long for LLM processing: 10002 chars (max 10000)");
    EXPECT_EQ(requests().size(), 2u);  // refused whole, nothing sent
}

TEST_F(LlmRequest, AnEmptyKeyIsStillSent) {
    script({FakeReply::json(401, R"({"error":{"message":"Invalid API Key"}})")});
    auto reply = llm_cleanup_request("text", "");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(),
              R"(LLM API error 401 Unauthorized: {"error":{"message":"Invalid API Key"}})");
    auto r = requests();
    ASSERT_EQ(r.size(), 1u);
    // The line breaks on both sides pin the full header line: with an empty key it ends right
    // after the space that follows Bearer.
    EXPECT_NE(r[0].head.find("\r\nAuthorization: Bearer \r\n"), std::string::npos) << r[0].head;
}

// A row with a reply expects success with that text; a row without one expects the error.
struct Case {
    const char* name;
    std::vector<FakeReply> replies;
    std::optional<std::string> reply;
    std::string error;
    // For messages whose tail comes from the parser or the network layer, only the start is
    // compared.
    bool prefix_only = false;
    // Total requests the fake must have seen, so 1 means no retry.
    std::size_t attempts = 1;
};

TEST_F(LlmRequest, RetriesOnlyTheBusyStatuses) {
    // The number tells the attempts apart: after four refusals the error must quote "limited 4",
    // the last answer.
    const auto limited = [](int n) { return FakeReply::json(429, "limited " + std::to_string(n)); };
    const std::vector<Case> cases = {
        {"no choices", {FakeReply::json(200, R"({"choices":[]})")}, {}, "No response from LLM"},
        {"null content",
         {FakeReply::json(200, reply_with("null"))},
         {},
         "Failed to parse LLM response: error decoding response body: invalid type: null, expected "
         "a string"},
        {"not JSON",
         {FakeReply::text(200, "Service ok")},
         {},
         "Failed to parse LLM response: ",
         true},
        {"rate limited on every attempt",
         {limited(1), limited(2), limited(3), limited(4)},
         {},
         "LLM API error 429 Too Many Requests: limited 4",
         false,
         4},
        {"not implemented is not retried",
         {FakeReply::text(501, "nope")},
         {},
         "LLM API error 501 Not Implemented: nope"},
        {"bad request is not retried",
         {FakeReply::text(400, "bad")},
         {},
         "LLM API error 400 Bad Request: bad"},
        {"gateway errors, then the reply",
         {FakeReply::text(502, ""), FakeReply::text(503, ""), FakeReply::text(504, ""),
          FakeReply::json(200, reply_with(R"("done")"))},
         "done",
         "",
         false,
         4},
        {"server error, then the reply",
         {FakeReply::text(500, ""), FakeReply::json(200, reply_with(R"("fine")"))},
         "fine",
         "",
         false,
         2},
        {"no answer within the time-out",
         {FakeReply::hang(5s)},
         {},
         "LLM request timed out",
         false,
         4},
        {"connection reset",
         {FakeReply::reset()},
         {},
         "LLM request failed: Recv failure: ",
         true,
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restarting the fixture by hand gives each row its own request log; otherwise the count
        // below would include earlier rows.
        TearDown();
        SetUp();
        script(c.replies);
        // The time-out applies to each attempt: a 5 s hang outlasts 1500 ms, and four attempts are
        // still expected.
        auto reply = llm_cleanup_request("prompt", "k", 1500ms);
        if (c.reply) {
            ASSERT_TRUE(reply) << reply.error();
            EXPECT_EQ(*reply, *c.reply);
        } else {
            ASSERT_FALSE(reply) << *reply;
            if (c.prefix_only)
                EXPECT_TRUE(reply.error().starts_with(c.error)) << reply.error();
            else
                EXPECT_EQ(reply.error(), c.error);
        }
        auto r = requests();
        EXPECT_EQ(r.size(), c.attempts);
        expect_backoff(r);
    }
}

}  // namespace
}  // namespace zonvo
