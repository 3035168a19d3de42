/*
 * Runs `transcribe_groq` against a scripted fake service and compares both sides: the exact
 * request that arrives and the text or error that the caller gets. Each test first sets the
 * replies with `script`, then calls the client, then reads what was received through `requests()`.
 * When there are more attempts than scripted replies, the last reply is used again, which the
 * retry and connection tests rely on. One table covers statuses, broken bodies and time-outs, and
 * the other tests cover the form, the checks before sending and connection reuse.
 */
#include "transcription/groq_client.h"

#include <gtest/gtest.h>

#include "cloud_fake.h"

namespace zonvo {
namespace {

using testing::CloudFakeTest;
using testing::FakeReply;
using Kind = TranscriptionErrorKind;
using namespace std::chrono_literals;

class GroqClient : public CloudFakeTest {};

// The message goes into the JSON as it is, so it must not contain quotes or backslashes. The type
// is included because the client shows an error body without one whole instead of taking out its
// message.
std::string groq_error(std::string message) {
    return R"({"error":{"message":")" + message + R"(","type":"invalid_request_error"}})";
}

TEST_F(GroqClient, SendsTheFourPartFormWithTheKeyInTheHeaderOnly) {
    // The blanks around the text show whether the client trims it, and the extra `x_groq` field
    // shows that unknown fields are accepted.
    script({FakeReply::json(200, R"({"text":" Hello world. ","x_groq":{"id":"req_1"}})")});
    auto audio = testing::sample_audio();
    auto result = transcribe_groq(audio, "gsk_secret");
    ASSERT_TRUE(result) << transcription_error_text(result.error());
    EXPECT_EQ(*result, " Hello world. ");  // as sent: the pipeline decides about blanks

    auto r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].method, "POST");
    EXPECT_EQ(r[0].target, "/openai/v1/audio/transcriptions");
    EXPECT_EQ(r[0].header("Authorization"), "Bearer gsk_secret");
    // The first and the last place found are the same, so the key occurs once in the head; the
    // check above has shown that it is there.
    EXPECT_EQ(r[0].head.find("gsk_secret"), r[0].head.rfind("gsk_secret"));  // once, in that header
    EXPECT_EQ(r[0].target.find("gsk"), std::string::npos);
    EXPECT_FALSE(r[0].header("Expect"));
    EXPECT_FALSE(r[0].header("User-Agent"));
    const std::string type = r[0].header("Content-Type").value_or("");
    // The boundary is read back from the request's own header, so the expected body can be built
    // without knowing its value beforehand.
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_TRUE(type.starts_with(prefix)) << type;
    // In a multipart body each part opens with two dashes and the boundary, and the closing line
    // has two more dashes at its end.
    const std::string b = "--" + type.substr(prefix.size());
    const std::string expected =
        b +
        "\r\nContent-Disposition: form-data; name=\"file\"; "
        "filename=\"audio.wav\"\r\nContent-Type: audio/wav\r\n\r\n" +
        testing::as_string(audio) + "\r\n" + b +
        "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-large-v3-turbo\r\n" + b +
        "\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nen\r\n" + b +
        "\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\njson\r\n" + b +
        "--\r\n";
    // Compared byte for byte, so the order of the parts, the line ends and the unchanged audio are
    // all covered.
    EXPECT_EQ(r[0].body, expected);
    EXPECT_EQ(r[0].header("Content-Length"), std::to_string(expected.size()));
}

struct StatusCase {
    const char* name;
    std::vector<FakeReply> replies;
    // Empty means that the call must fail; only then are `kind`, `text` and `prefix_only` looked
    // at.
    std::optional<std::string> transcript;  // success
    Kind kind = Kind::TranscriptionFailed;
    std::string text;  // display text, or its start when `prefix_only`
    // For messages that end in a detail from a lower layer, where only the client's own beginning
    // is fixed.
    bool prefix_only = false;
    // Counts the first try as well: 1 means no retry, 4 means three retries and then giving up.
    std::size_t attempts = 1;
};

TEST_F(GroqClient, AnswersEachStatusAsTheServiceMeantIt) {
    // Long enough for a TLS handshake on a loaded machine, short enough to keep the time-out cases quick.
    const auto kShort = 1500ms;
    // The rows set the retry rule: 500, 503, a reset connection and a time-out are tried again, up
    // to four attempts. Refused keys, 429, other 4xx replies and unreadable success bodies are
    // reported after one. A body that stalls half-way also counts as one attempt, since its 200
    // status had already arrived.
    const std::vector<StatusCase> cases = {
        {"server error then success",
         {FakeReply::json(500, "{}"), FakeReply::json(200, R"({"text":"second"})")},
         "second",
         {},
         "",
         false,
         2},
        {"server busy on every attempt",
         {FakeReply::json(503, groq_error("busy 1")), FakeReply::json(503, groq_error("busy 2")),
          FakeReply::json(503, groq_error("busy 3")), FakeReply::json(503, groq_error("busy 4"))},
         {},
         Kind::TranscriptionFailed,
         "Transcription failed: Server error (503 Service Unavailable): busy 4",
         false,
         4},
        {"refused key with an error body",
         {FakeReply::json(401, groq_error("Invalid API Key"))},
         {},
         Kind::AuthenticationFailed,
         "Authentication failed: Invalid API key: Invalid API Key"},
        {"refused key with a plain body",
         {FakeReply::text(401, "go away")},
         {},
         Kind::AuthenticationFailed,
         "Authentication failed: Invalid API key: go away"},
        {"forbidden",
         {FakeReply::json(403, groq_error("no access"))},
         {},
         Kind::AuthenticationFailed,
         "Authentication failed: Invalid API key: no access"},
        {"rate limited, not retried",
         {FakeReply::json(429, groq_error("slow down"))},
         {},
         Kind::RateLimitExceeded,
         "Rate limit exceeded: Rate limit exceeded. Please wait before trying again: slow down"},
        {"not found",
         {FakeReply::json(404, groq_error("no route"))},
         {},
         Kind::TranscriptionFailed,
         "Transcription failed: API error (404 Not Found): no route"},
        {"error body without a type is shown whole",
         {FakeReply::json(400, R"({"error":{"message":"bad"}})")},
         {},
         Kind::TranscriptionFailed,
         R"(Transcription failed: API error (400 Bad Request): {"error":{"message":"bad"}})"},
        {"status without a reason phrase",
         {FakeReply::text(499, "odd")},
         {},
         Kind::TranscriptionFailed,
         "Transcription failed: API error (499 <unknown status code>): odd"},
        {"success that is not JSON",
         {FakeReply::text(200, "<html>ok</html>")},
         {},
         Kind::TranscriptionFailed,
         "Transcription failed: Failed to parse response: error decoding response body: ",
         true},
        {"success without text",
         {FakeReply::json(200, R"({"transcript":"hi"})")},
         {},
         Kind::TranscriptionFailed,
         "Transcription failed: Failed to parse response: error decoding response body: missing "
         "field `text`"},
        {"connection reset on every attempt",
         {FakeReply::reset()},
         {},
         Kind::NetworkError,
         "Network error: Request failed: ",
         true,
         4},
        {"connection reset, then success",
         {FakeReply::reset(), FakeReply::json(200, R"({"text":"again"})")},
         "again",
         {},
         "",
         false,
         2},
        {"no answer within the time-out",
         {FakeReply::hang(5s)},
         {},
         Kind::NetworkError,
         "Network error: Request timed out",
         false,
         4},
        {"body stops half-way",
         {FakeReply::slow_body(200, R"({"text":"hal)", 5s)},
         {},
         Kind::TranscriptionFailed,
         "Transcription failed: Failed to parse response: error reading response body: ",
         true},
    };
    auto audio = testing::sample_audio(500);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs an empty request list, so the fixture is restarted by hand. gtest's own
        // SetUp pairs with the first TearDown here, and its final TearDown with the last SetUp.
        TearDown();
        SetUp();
        script(c.replies);
        // The limit applies to each attempt: the row that hangs for 5 s uses up four waits of 1.5
        // s, about 6 s plus the pauses between them.
        auto result = transcribe_groq(audio, "gsk_key", kShort);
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
            // Error texts can reach the user or a log, so the key must not appear in any of them.
            EXPECT_EQ(text.find("gsk_key"), std::string::npos);
        }
        auto r = requests();
        // An exact count, so one retry too many fails just as one too few does.
        EXPECT_EQ(r.size(), c.attempts);
        expect_backoff(r);
    }
}

// The three refusals show the order of the checks: an empty key comes before the size, and both
// come before anything is sent. The last part then shows what is still let through.
TEST_F(GroqClient, RefusesBeforeSendingWhenKeyOrSizeIsWrong) {
    // A success is scripted so that a request sent by mistake would make the call succeed and be
    // noticed.
    script({FakeReply::json(200, R"({"text":"sent"})")});
    // One byte over the limit, the smallest size that must be refused. The message still says 100
    // MB for both numbers, as it shows no fraction.
    std::vector<std::uint8_t> too_large(kMaxUploadBytes + 1, 0);

    auto no_key = transcribe_groq(too_large, "");
    ASSERT_FALSE(no_key);
    EXPECT_EQ(transcription_error_text(no_key.error()),
              "No API key configured");  // before the size test

    auto large = transcribe_groq(too_large, "gsk_key");
    ASSERT_FALSE(large);
    EXPECT_EQ(transcription_error_text(large.error()),
              "Invalid audio: Audio data too large (100 MB). Maximum allowed is 100 MB.");

    // A line break inside the key would end the Authorization header and begin another one, so
    // such a key is refused as an authentication error.
    auto injected = transcribe_groq(testing::sample_audio(10), "gsk_key\r\nX-Injected: 1");
    ASSERT_FALSE(injected);
    EXPECT_EQ(injected.error().kind, Kind::AuthenticationFailed);
    // Covers all three calls above, none of which may have reached the service.
    EXPECT_TRUE(requests().empty());

    too_large.pop_back();  // exactly the limit is still sent
    // The key is two blanks, which is not empty and so passes the key check.
    auto at_limit = transcribe_groq(too_large, "  ");
    ASSERT_TRUE(at_limit) << transcription_error_text(at_limit.error());
    auto r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].header("Authorization"),
              "Bearer");  // blanks are a key too; the fake trims header values
    // One blank after "Bearer" and two from the key make three before the line end, so the raw
    // head shows that the key was sent untrimmed.
    EXPECT_NE(r[0].head.find("Authorization: Bearer   \r\n"), std::string::npos);
    // The form around the audio makes the body larger than the limit, so the limit counts the
    // audio alone and not the whole upload.
    EXPECT_GT(r[0].body.size(), kMaxUploadBytes);
}

// The calls share no object in this test, so the connection has to be kept inside the client
// between them. A new one for each call would cost a TLS handshake every time.
TEST_F(GroqClient, ReusesTheConnectionForTheNextDictation) {
    script({FakeReply::json(200, R"({"text":"one"})")});
    auto audio = testing::sample_audio(100);
    ASSERT_TRUE(transcribe_groq(audio, "k"));
    ASSERT_TRUE(transcribe_groq(audio, "k"));
    ASSERT_TRUE(transcribe_groq(audio, "k"));
    EXPECT_EQ(requests().size(), 3u);
    // Three requests over one connection; a client that reconnected would show up to 3 here while
    // the request count stayed the same.
    EXPECT_EQ(server().connections(), 1u);
}

}  // namespace
}  // namespace zonvo
