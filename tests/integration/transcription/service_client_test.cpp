/*
 * Checks the encoder that turns audio into Base64 and the call that posts it to the transcription
 * service. The service tests script replies on the fixture's server, call transcribe_proxy, then
 * compare both the returned Result and what the server recorded. The address comes from the
 * environment variable kServiceBaseUrlVariable, so a test points the client elsewhere by setting
 * it before the call. Failures are judged by their kind and by the full user-facing text, which
 * makes the wording part of what is pinned here.
 */
#include "transcription/service_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cloud_fake.h"

namespace zonvo {
namespace {

using testing::CloudFakeTest;
using testing::FakeReply;
using Kind = TranscriptionErrorKind;
using namespace std::chrono_literals;

class ServiceClient : public CloudFakeTest {};

std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(Base64, PadsAndKeepsToOneLine) {
    EXPECT_EQ(base64_encode(bytes("")), "");
    // One leftover byte gives two characters and two pad signs, two leftover bytes give three and
    // one, and a full group of three needs none.
    EXPECT_EQ(base64_encode(bytes("f")), "Zg==");
    EXPECT_EQ(base64_encode(bytes("fo")), "Zm8=");
    EXPECT_EQ(base64_encode(bytes("foo")), "Zm9v");
    // Split into six-bit values these bytes are 63, 63, 59 and 61, which gives '/', '/', '7', '9'.
    // The slash shows that the standard alphabet is in use and not the URL one.
    EXPECT_EQ(base64_encode(bytes("\xff\xfe\xfd")), "//79");
    // 3145729 bytes leave one byte after the last full group of three, so slicing must not put
    // padding anywhere but at the very end.
    std::string long_text(3 * 1'048'576 + 1, 'a');  // crosses the encoder's slice size
    std::string encoded = base64_encode(bytes(long_text));
    // Rounded up to whole groups: (3145729 + 2) / 3 is 1048577, so the text is 4194308 characters
    // long. Padding inserted between slices would make it longer.
    EXPECT_EQ(encoded.size(), 4u * ((long_text.size() + 2) / 3));
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    EXPECT_TRUE(encoded.ends_with("YQ=="));
}

TEST_F(ServiceClient, PostsTheAudioAsBase64WithTheProviderAndNoKey) {
    script({FakeReply::json(200, R"({"text":" Dictated. ","provider":"groq"})")});
    auto audio = testing::sample_audio(31);
    auto result = transcribe_proxy(audio, "groq");
    ASSERT_TRUE(result) << transcription_error_text(result.error());
    // The spaces around the text survive: the client hands the transcript on untrimmed.
    EXPECT_EQ(*result, " Dictated. ");
    auto r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].method, "POST");
    EXPECT_EQ(r[0].target, "/api/transcribe");
    EXPECT_EQ(r[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(r[0].header("Authorization"));
    // The whole body is compared as text, so field order and the lack of spaces are fixed as well
    // as the values.
    EXPECT_EQ(r[0].body, R"({"audio":")" + base64_encode(audio) + R"(","provider":"groq"})");
}

struct Case {
    const char* name;
    FakeReply reply;
    // When set, the case expects success with this text, and kind and text below are not looked
    // at.
    std::optional<std::string> transcript;
    Kind kind = Kind::TranscriptionFailed;
    std::string text;
    // For messages that end in the wording of the JSON parser or the network library; the part
    // before it is still compared.
    bool prefix_only = false;
};

TEST_F(ServiceClient, ReadsTheAnswerOnceWithoutRetrying) {
    const std::vector<Case> cases = {
        {"empty text is a transcript", FakeReply::json(200, R"({"text":""})"), ""},
        {"error wins over text",
         FakeReply::json(200, R"({"text":"hi","error":"quota used up","code":"RATE_LIMITED"})"),
         {},
         Kind::RateLimitExceeded,
         "Rate limit exceeded: quota used up"},
        {"unauthorized code",
         FakeReply::json(200, R"({"error":"who are you","code":"UNAUTHORIZED"})"),
         {},
         Kind::AuthenticationFailed,
         "Authentication failed: who are you"},
        {"invalid request code",
         FakeReply::json(200, R"({"error":"not audio","code":"INVALID_REQUEST"})"),
         {},
         Kind::InvalidAudio,
         "Invalid audio: not audio"},
        {"error without a code",
         FakeReply::json(200, R"({"error":"something broke"})"),
         {},
         Kind::TranscriptionFailed,
         "Transcription failed: something broke"},
        {"codes are compared exactly",
         FakeReply::json(200, R"({"error":"slow","code":"rate_limited"})"),
         {},
         Kind::TranscriptionFailed,
         "Transcription failed: slow"},
        {"null text and no error",
         FakeReply::json(200, R"({"text":null})"),
         {},
         Kind::TranscriptionFailed,
         "Transcription failed: No text in response"},
        {"not JSON",
         FakeReply::text(200, "hello"),
         {},
         Kind::TranscriptionFailed,
         "Transcription failed: Invalid response: error decoding response body: ",
         true},
        {"text of the wrong type",
         FakeReply::json(200, R"({"text":5})"),
         {},
         Kind::TranscriptionFailed,
         "Transcription failed: Invalid response: error decoding response body: invalid type: "
         "integer `5`, expected a string"},
        // A refusal names the key, the rate or the server, never the user's connection.
        {"refused: unauthorized",
         FakeReply::text(401, "bad token"),
         {},
         Kind::AuthenticationFailed,
         "Authentication failed: Proxy returned status 401 Unauthorized: bad token"},
        {"refused: rate limited",
         FakeReply::text(429, "later"),
         {},
         Kind::RateLimitExceeded,
         "Rate limit exceeded: Proxy returned status 429 Too Many Requests: later"},
        {"refused: server error",
         FakeReply::text(500, "oops"),
         {},
         Kind::TranscriptionFailed,
         "Transcription failed: Proxy returned status 500 Internal Server Error: oops"},
        {"refused: unavailable",
         FakeReply::text(503, "maintenance"),
         {},
         Kind::TranscriptionFailed,
         "Transcription failed: Proxy returned status 503 Service Unavailable: maintenance"},
        {"no answer",
         FakeReply::hang(5s),
         {},
         Kind::NetworkError,
         "Network error: Request timed out"},
        {"connection reset",
         FakeReply::reset(),
         {},
         Kind::NetworkError,
         "Network error: Recv failure: ",
         true},
    };
    auto audio = testing::sample_audio(64);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh fixture by hand, so the request count at the end of the loop
        // belongs to this case alone.
        TearDown();
        SetUp();
        script({c.reply});
        // The limit is shorter than the 5 seconds of the hanging reply, so that case ends by the
        // client's own timeout.
        auto result = transcribe_proxy(audio, "groq", 1500ms);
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
        // Holds for the 429, the 503, the timeout and the reset too: a second attempt would show
        // up as a second request.
        EXPECT_EQ(requests().size(), 1u);
    }
}

TEST_F(ServiceClient, NoReachableEndpointReadsAsAConnectionFailure) {
    // A port that was just free: nothing listens there.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind lets the kernel pick a free one; getsockname then reads
    // back which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    ::setenv(kServiceBaseUrlVariable,
             ("https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port))).c_str(), 1);
    auto refused = transcribe_proxy(testing::sample_audio(8), "groq");
    ASSERT_FALSE(refused);
    EXPECT_EQ(transcription_error_text(refused.error()),
              "Network error: Failed to connect to Zonvo servers");

    // A build without the service's endpoint behaves the same and sends nothing.
    ::unsetenv(kServiceBaseUrlVariable);
    // With the variable gone an address may still come from the build itself. The guard keeps the
    // test from posting audio there.
    if (!service_base_url()) {
        auto none = transcribe_proxy(testing::sample_audio(8), "groq");
        ASSERT_FALSE(none);
        EXPECT_EQ(transcription_error_text(none.error()),
                  "Network error: Failed to connect to Zonvo servers");
    }
    // Covers both calls above: neither fell back to the fixture's own server.
    EXPECT_TRUE(requests().empty());
}

TEST_F(ServiceClient, AServerWithACertificateFromAnotherAuthorityIsNotTalkedTo) {
    auto dir =
        std::filesystem::temp_directory_path() / ("zonvo-other-ca-" + std::to_string(::getpid()));
    // A second authority in a folder named after the process id, so runs side by side do not share
    // it.
    auto other = testing::make_test_ca(dir, "Someone Else");
    // The reply would be a valid transcript, so accepting the certificate would turn the result
    // into a success and fail the test.
    testing::FakeHttpsServer impostor(
        other, testing::scripted({FakeReply::json(200, R"({"text":"stolen"})")}));
    ::setenv(kServiceBaseUrlVariable, impostor.base_url().c_str(), 1);
    auto result = transcribe_proxy(testing::sample_audio(8), "groq");
    ASSERT_FALSE(result);
    EXPECT_EQ(transcription_error_text(result.error()),
              "Network error: Failed to connect to Zonvo servers");
    // The handshake fails before any HTTP is sent, so the audio never left the client.
    EXPECT_TRUE(impostor.requests().empty());
    std::filesystem::remove_all(dir);
}

TEST_F(ServiceClient, PlainHttpAddressesAreNotUsed) {
    ::setenv(kServiceBaseUrlVariable,
             ("http://127.0.0.1:" + std::to_string(server().port())).c_str(), 1);
    // The port is that of the fixture's running server; the address differs in its scheme, and
    // that alone must stop the request.
    auto result = transcribe_proxy(testing::sample_audio(8), "groq");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::NetworkError);
    EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace zonvo
