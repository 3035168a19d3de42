// The live stream's pieces that need no connection: the audio's byte form, reading the service's
// results, the address and key checks, and the status payload.
#include "transcription/live_wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "transcription/streaming_status.h"

namespace zonvo {
namespace {

// Going through unsigned char keeps bytes from 0x80 up in the range 128 to 255. A plain char may
// be signed, and 0xFF would then widen to a huge unsigned value.
std::vector<unsigned> byte_values(const std::string& bytes) {
    std::vector<unsigned> out;
    for (unsigned char b : bytes) out.push_back(b);
    return out;
}

// Each sample is clamped to -1..1, multiplied by 32767, cut towards zero and written low byte
// first. For 0.5 that is 16383.5, cut to 16383 or 0x3FFF, so the bytes are FF 3F. -1.0 gives
// -32767, bytes 01 80, so -32768 is not produced here.
TEST(Linear16, ClampsScalesAndTruncatesEachSample) {
    // NaN has to come out as silence (00 00), and 1e-6 is too small to reach one step, so it is
    // cut to zero as well.
    const std::vector<float> samples = {1.0f,  -1.0f, 2.0f, 0.5f, std::nanf(""),
                                        -0.5f, -7.0f, 0.0f, 1e-6f};
    const std::vector<unsigned> expected = {0xFF, 0x7F, 0x01, 0x80, 0xFF, 0x7F, 0xFF, 0x3F, 0x00,
                                            0x00, 0x01, 0xC0, 0x01, 0x80, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(byte_values(linear16_bytes(samples)), expected);
    EXPECT_TRUE(linear16_bytes({}).empty());
}

// Both arguments are pasted in as raw JSON text. Finality must therefore be a bare true or false,
// and a line feed in the transcript has to be passed as a backslash and an n, since a raw one
// would make the JSON invalid.
std::string result(const std::string& transcript, const std::string& finality) {
    return R"({"type":"Results","is_final":)" + finality +
           R"(,"channel":{"alternatives":[{"transcript":")" + transcript +
           R"(","confidence":0.9}]}})";
}

// A message gives either a segment or nothing. Blank text, an empty list of alternatives and an
// unreadable message all end as nothing, so the caller can't tell them apart from this return
// value.
TEST(LiveResult, ReadsTheFirstAlternativeTrimmed) {
    // An empty text means that no segment is expected; is_final is then not compared.
    struct Case {
        std::string message;
        std::optional<std::string> text;
        bool is_final = false;
    };
    // The whole result has to be well formed even though only the first alternative is used: a
    // number as the second transcript discards the message. A repeated is_final key does the same,
    // as does a null speech_final, although that member may be absent.
    const std::vector<Case> cases = {
        {result("  Hello world.  ", "true"), "Hello world.", true},
        {result("how are", "false"), "how are", false},
        // Every Unicode white space counts: no-break space, ideographic space, line feed.
        {result("\u00a0\u3000Hallo\\n", "true"), "Hallo", true},
        {result("   ", "true"), std::nullopt},
        {result("", "false"), std::nullopt},
        // speech_final does not make a result final.
        {R"({"is_final":false,"speech_final":true,"channel":{"alternatives":[{"transcript":"a","confidence":1}]}})",
         "a", false},
        {R"({"is_final":true,"channel":{"alternatives":[{"transcript":"first","confidence":0.5},{"transcript":"second","confidence":0.4}]}})",
         "first", true},
        {R"({"is_final":true,"channel":{"alternatives":[]}})", std::nullopt},
        // Unreadable: a required member missing or of the wrong type, anywhere in the result.
        {R"({"channel":{"alternatives":[{"transcript":"a","confidence":1}]}})", std::nullopt},
        {R"({"is_final":true,"channel":{"alternatives":[{"transcript":"a"}]}})", std::nullopt},
        {R"({"is_final":"yes","channel":{"alternatives":[{"transcript":"a","confidence":1}]}})",
         std::nullopt},
        {R"({"is_final":true,"speech_final":null,"channel":{"alternatives":[{"transcript":"a","confidence":1}]}})",
         std::nullopt},
        {R"({"is_final":true,"channel":{"alternatives":[{"transcript":"a","confidence":1},{"transcript":2,"confidence":1}]}})",
         std::nullopt},
        {R"({"is_final":true,"channel":{"alternatives":[{"transcript":"a","confidence":1}]},"is_final":false})",
         std::nullopt},
        {R"({"type":"Metadata","request_id":"x"})", std::nullopt},
        {"not json", std::nullopt},
        {"[1,2]", std::nullopt},
    };
    for (const auto& c : cases) {
        auto segment = read_live_result(c.message);
        ASSERT_EQ(segment.has_value(), c.text.has_value()) << c.message;
        // Both sides are known to agree by now, so past this point the segment and the expected
        // text can both be dereferenced.
        if (!segment) continue;
        EXPECT_EQ(segment->text, *c.text) << c.message;
        EXPECT_EQ(segment->is_final, c.is_final) << c.message;
    }
}

TEST(LiveRequest, HeaderValuesRefuseControlBytesButNotTabOrNonAscii) {
    EXPECT_TRUE(check_header_value("Token abc\tdef"));
    EXPECT_TRUE(check_header_value("Token schlüssel"));
    // The explicit length of 9 keeps the NUL inside the string; without it the text would end
    // after "Token a" and pass the check. 0x7F is the DEL control character, refused although it
    // lies above the printable range.
    for (const std::string& bad : std::vector<std::string>{
             "Token a\nb", "Token a\rb", std::string("Token a\0b", 9), "Token \x7f"}) {
        auto checked = check_header_value(bad);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), "failed to parse header value");
    }
}

// The port falls back to 443 and is left out of the Host header when it is 443, even if the
// address spells it out. An IPv6 host loses its brackets for connecting but keeps them in the
// header, where they separate the address from the port.
TEST(LiveRequest, EndpointFromTheBaseAddress) {
    struct Case {
        std::string url, host, host_header;
        std::uint16_t port;
    };
    for (const auto& c : std::vector<Case>{
             {"https://api.deepgram.com", "api.deepgram.com", "api.deepgram.com", 443},
             {"https://127.0.0.1:8443", "127.0.0.1", "127.0.0.1:8443", 8443},
             {"wss://example.test:443/", "example.test", "example.test", 443},
             {"https://[::1]:9000", "::1", "[::1]:9000", 9000},
         }) {
        auto endpoint = live_endpoint(c.url);
        ASSERT_TRUE(endpoint) << c.url << ": " << endpoint.error();
        EXPECT_EQ(endpoint->host, c.host);
        EXPECT_EQ(endpoint->port, c.port);
        EXPECT_EQ(endpoint->host_header, c.host_header);
    }
    // A missing host, port 0, a port above 65535 and a port that is no number are each refused
    // rather than replaced by the default.
    for (const std::string& bad : std::vector<std::string>{"", "https://", "https://host:0",
                                                           "https://host:99999", "https://host:x"})
        EXPECT_FALSE(live_endpoint(bad)) << bad;
    // The encoding named here must match the bytes that linear16_bytes produces, and the rate and
    // channel count must match the audio sent, because raw samples carry no header to say so.
    EXPECT_EQ(kLiveListenTarget,
              "/v1/listen?encoding=linear16&sample_rate=16000&channels=1&model=nova-2&language=en"
              "&punctuate=true&smart_format=true&interim_results=true&endpointing=300");
}

// Without an error the key is absent, not null, so a reader of the payload can test for its
// presence.
TEST(StreamingStatus, ErrorKeyOnlyWhenThereIsOne) {
    EXPECT_EQ(streaming_status_to_json({"connecting", std::nullopt}).dump(),
              R"({"status":"connecting"})");
    EXPECT_EQ(streaming_status_to_json({"error", "WebSocket error: x"}).dump(),
              R"({"status":"error","error":"WebSocket error: x"})");
}

TEST(StreamingStatus, AnErrorNamesTheKindItStandsForAndTheService) {
    using Kind = TranscriptionErrorKind;
    // The third member is the underlying cause. It decides "kind", while the message text still
    // follows the variant: a WebSocketError caused by a NetworkError reads "WebSocket error:
    // reset" but is reported as network_error.
    EXPECT_EQ(streaming_status_to_json(
                  streaming_error_status({Kind::WebSocketError, "reset", Kind::NetworkError}))
                  .dump(),
              R"({"status":"error","error":"WebSocket error: reset","kind":"network_error",)"
              R"("service":"deepgram"})");
    // Without a cause of its own, the variant is the kind.
    EXPECT_EQ(streaming_status_to_json(streaming_error_status({Kind::StreamingError, "x"})).dump(),
              R"({"status":"error","error":"Streaming error: x","kind":"streaming_error",)"
              R"("service":"deepgram"})");
}

}  // namespace
}  // namespace zonvo
