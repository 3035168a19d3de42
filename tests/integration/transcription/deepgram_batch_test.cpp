/*
 * Runs transcribe_deepgram against a fake HTTPS service and checks what it sends and how it turns
 * each outcome into a transcript or an error. A test scripts the replies first, then makes the
 * call, then reads the recorded requests to check their contents, number and spacing. One table
 * covers parsing, error texts and retries, with a new server for each row. The last test covers
 * input that must be refused before a request goes out.
 */
#include "transcription/deepgram_batch.h"

#include <gtest/gtest.h>

#include "cloud_fake.h"

namespace zonvo {
namespace {

using testing::CloudFakeTest;
using testing::FakeReply;
using Kind = TranscriptionErrorKind;
using namespace std::chrono_literals;

class DeepgramBatch : public CloudFakeTest {};

// The channels are inserted as raw JSON, so a case can also pass a malformed list: answer("[]")
// gives a results object without channels.
std::string answer(std::string channels) {
    return R"({"metadata":{"request_id":"r"},"results":{"channels":)" + channels + "}}";
}

TEST_F(DeepgramBatch, PostsTheWavAsItIsWithTheFixedQuery) {
    // The first alternative of the first channel must win, although the second has the higher
    // confidence, 1 against 0.98. Its leading space must survive as well.
    script({FakeReply::json(
        200, answer(R"([{"alternatives":[{"transcript":" Hi there.","confidence":0.98,"words":[]},)"
                    R"({"transcript":"hi there","confidence":1}]},)"
                    R"({"alternatives":[{"transcript":"other channel","confidence":0.5}]}])"))});
    auto audio = testing::sample_audio();
    auto result = transcribe_deepgram(audio, "dg_secret");
    ASSERT_TRUE(result) << transcription_error_text(result.error());
    EXPECT_EQ(*result, " Hi there.");

    auto r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].method, "POST");
    EXPECT_EQ(r[0].target, "/v1/listen?model=nova-2&language=en&punctuate=true&smart_format=true");
    EXPECT_EQ(r[0].header("Authorization"), "Token dg_secret");
    EXPECT_EQ(r[0].header("Content-Type"), "audio/wav");
    // With an Expect header the client could hold the body back until the server answers 100
    // Continue.
    EXPECT_FALSE(r[0].header("Expect"));
    // The sample holds zeros and line breaks, so equality shows that the body was neither cut
    // short nor converted.
    EXPECT_EQ(r[0].body, testing::as_string(audio));
}

// A row with a transcript expects success, and its kind and text are then ignored. An empty string
// is a transcript too, whereas {} means that an error is expected.
struct Case {
    const char* name;
    std::vector<FakeReply> replies;
    std::optional<std::string> transcript;
    Kind kind = Kind::TranscriptionFailed;
    std::string text;
    bool prefix_only = false;
    std::size_t attempts = 1;
};

TEST_F(DeepgramBatch, AnswersEachStatusAsTheServiceMeantIt) {
    // The number shows which answer an error text came from: after four attempts it must be the
    // last one, "busy 4".
    const auto busy = [](int n) {
        return FakeReply::json(
            503, R"({"err_code":"BUSY","err_msg":"busy )" + std::to_string(n) + R"("})");
    };
    // Server errors, time-outs and resets are tried four times; 400, 401, 403, 429 and a malformed
    // 200 are final after one attempt. A row with a single reply and four attempts expects the
    // same outcome each time. When an error body breaks off, the status is still reported, with
    // "Unknown error" in place of the message.
    const std::vector<Case> cases = {
        {"no channels is an empty transcript", {FakeReply::json(200, answer("[]"))}, ""},
        {"no alternatives is an empty transcript",
         {FakeReply::json(200, answer(R"([{"alternatives":[]}])"))},
         ""},
        {"alternative without confidence",
         {FakeReply::json(200, answer(R"([{"alternatives":[{"transcript":"x"}]}])"))},
         {},
         Kind::TranscriptionFailed,
         "Transcription failed: Failed to parse response: error decoding response body: missing "
         "field `confidence`"},
        {"a later channel malformed",
         {FakeReply::json(200,
                          answer(R"([{"alternatives":[{"transcript":"x","confidence":1}]},{}])"))},
         {},
         Kind::TranscriptionFailed,
         "Transcription failed: Failed to parse response: error decoding response body: missing "
         "field `alternatives`"},
        {"refused key with an error body",
         {FakeReply::json(401, R"({"err_code":"INVALID_AUTH","err_msg":"Invalid credentials."})")},
         {},
         Kind::AuthenticationFailed,
         "Authentication failed: Invalid API key: Invalid credentials."},
        {"refused key with a plain body",
         {FakeReply::text(401, "Unauthorized!")},
         {},
         Kind::AuthenticationFailed,
         "Authentication failed: Invalid API key: Unauthorized!"},
        {"error body without err_msg is shown whole",
         {FakeReply::json(403, R"({"err_code":"X","err_msg":null})")},
         {},
         Kind::AuthenticationFailed,
         R"(Authentication failed: Invalid API key: {"err_code":"X","err_msg":null})"},
        {"rate limited",
         {FakeReply::json(429, R"({"err_msg":"too many"})")},
         {},
         Kind::RateLimitExceeded,
         "Rate limit exceeded: Rate limit exceeded. Please wait before trying again: too many"},
        {"bad request, one attempt",
         {FakeReply::json(400, R"({"err_msg":"corrupt audio"})")},
         {},
         Kind::TranscriptionFailed,
         "Transcription failed: API error (400 Bad Request): corrupt audio"},
        {"three busy answers, then the transcript",
         {busy(1), busy(2), busy(3),
          FakeReply::json(
              200, answer(R"([{"alternatives":[{"transcript":"fourth","confidence":1}]}])"))},
         "fourth",
         {},
         "",
         false,
         4},
        {"busy on every attempt",
         {busy(1), busy(2), busy(3), busy(4)},
         {},
         Kind::TranscriptionFailed,
         "Transcription failed: Server error (503 Service Unavailable): busy 4",
         false,
         4},
        {"no answer within the time-out",
         {FakeReply::hang(5s)},
         {},
         Kind::NetworkError,
         "Network error: Request timed out",
         false,
         4},
        {"connection reset on every attempt",
         {FakeReply::reset()},
         {},
         Kind::NetworkError,
         "Network error: Request failed: ",
         true,
         4},
        {"error body that stops half-way",
         {FakeReply::slow_body(502, R"({"err_msg":)", 5s)},
         {},
         Kind::TranscriptionFailed,
         "Transcription failed: Server error (502 Bad Gateway): Unknown error",
         false,
         4},
    };
    auto audio = testing::sample_audio(400);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the server set up for the test or the previous row, so requests() counts from
        // zero and no unused reply carries over. SetUp also points the base URLs at the new
        // server.
        TearDown();
        SetUp();
        script(c.replies);
        // Shorter than the 5 s stalls in the table, so those attempts end by time-out. The limit
        // applies to each attempt: four of them with pauses of 500, 1000 and 2000 ms would not fit
        // into 1.5 s in total.
        auto result = transcribe_deepgram(audio, "dg_key", 1500ms);
        if (c.transcript) {
            ASSERT_TRUE(result) << transcription_error_text(result.error());
            EXPECT_EQ(*result, *c.transcript);
        } else {
            ASSERT_FALSE(result) << *result;
            EXPECT_EQ(result.error().kind, c.kind);
            const std::string text = transcription_error_text(result.error());
            if (c.prefix_only)
                EXPECT_TRUE(text.starts_with(c.text)) << text;
            else
                EXPECT_EQ(text, c.text);
        }
        auto r = requests();
        // Not fatal on a mismatch, so the gaps between the attempts are still checked. With a
        // single request expect_backoff has nothing to compare.
        EXPECT_EQ(r.size(), c.attempts);
        expect_backoff(r);
    }
}

TEST_F(DeepgramBatch, RefusesBeforeSendingWhenKeyOrSizeIsWrong) {
    // One byte over the limit. Sent first with an empty key, it breaks both rules at once, and
    // NoApiKey shows that the key is checked before the size.
    std::vector<std::uint8_t> too_large(kMaxUploadBytes + 1, 0);
    auto no_key = transcribe_deepgram(too_large, "");
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error().kind, Kind::NoApiKey);
    auto large = transcribe_deepgram(too_large, "dg_key");
    ASSERT_FALSE(large);
    // The size is shown in whole megabytes, so one byte too many still reads as 100 MB, the same
    // figure as the limit.
    EXPECT_EQ(transcription_error_text(large.error()),
              "Invalid audio: Audio data too large (100 MB). Maximum allowed is 100 MB.");
    EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace zonvo
