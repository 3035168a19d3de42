// The live stream against a fake of Deepgram's listen endpoint on loopback TLS: the opening
// request, the statuses, the audio as it arrives, the results and the text they add up to, and
// every way the connection ends, with no socket left behind.
#include "transcription/live_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "app_fixture.h"
#include "eventually.h"
#include "fake_deepgram_live.h"
#include "transcription/live_wire.h"
#include "transcription/service_endpoints.h"
#include "transcription/transcript_gate.h"

namespace zonvo::testing {
namespace {

using namespace std::chrono_literals;
using Mode = FakeLiveScript::Mode;

// Used for the streams of the tests and as the key the fake expects.
const std::string kKey = "dg_live_test_key_0123456789";

// Drives the stream's functions directly, with no microphone and no commands in between. Text
// comes back from disconnect, the statuses and results arrive as events of the fixture's app, and
// the fake keeps a record of what reached the service.
class LiveStreamTest : public AppFixture {
  protected:
    // Gives every test a fake with default behaviour. A test that needs another one calls serve
    // again before it opens a stream.
    void SetUp() override { serve({}); }
    // The variable is removed after the wait, so the address of this test's fake does not leak
    // into the next one.
    void TearDown() override {
        // Whatever a test did, its connections end on their own.
        EXPECT_TRUE(eventually([] { return open_live_connections() == 0; }, 8s))
            << open_live_connections() << " live connections still open";
        ::unsetenv(kDeepgramBaseUrlVariable);
    }

    // Keeps a key that the script brings along and fills in kKey otherwise. That is how a test
    // makes the fake expect a different key and refuse the stream's own.
    void serve(FakeLiveScript script) {
        if (!script.key) script.key = kKey;
        fake_ = std::make_unique<FakeDeepgramLive>(shared_test_ca(), std::move(script));
        ::setenv(kDeepgramBaseUrlVariable, fake_->base_url().c_str(), 1);
    }

    // Payloads of one event in the order of arrival, gathered since the start of the test.
    std::vector<Json> payloads(const std::string& event) {
        std::vector<Json> out;
        for (const auto& e : events())
            if (e.event == event) out.push_back(e.payload);
        return out;
    }
    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        for (const auto& p : payloads("streaming-status")) out.push_back(p["status"]);
        return out;
    }

    // Connection 0 as the fake has it once `check` holds.
    LiveConnectionRecord connection_when(
        const std::function<bool(const LiveConnectionRecord&)>& check,
        std::chrono::milliseconds limit = 5s) {
        // The check sees the first connection once there is one. If the time runs out the test
        // fails but goes on, with the latest record or an empty one.
        EXPECT_TRUE(
            fake_->wait_until([&](const auto& c) { return !c.empty() && check(c[0]); }, limit));
        auto all = fake_->connections();
        return all.empty() ? LiveConnectionRecord{} : all[0];
    }

    std::unique_ptr<FakeDeepgramLive> fake_;
};

// open_live_session returns after the service has accepted, so both statuses can be compared at
// once, without waiting.
TEST_F(LiveStreamTest, OpensWithTheServicesRequestAndReportsConnectingThenConnected) {
    DeepgramStream stream(kKey);
    auto opened = open_live_session(stream, app_);
    ASSERT_TRUE(opened) << transcription_error_text(opened.error());
    EXPECT_EQ(statuses(), (std::vector<std::string>{"connecting", "connected"}));
    EXPECT_EQ(payloads("streaming-status")[0], (Json{{"status", "connecting"}}));

    // The fake keeps its record on its own side, so its view of the opening is waited for.
    auto c = connection_when([](const auto& r) { return r.opened; });
    EXPECT_EQ(c.target, std::string(kLiveListenTarget));
    EXPECT_EQ(c.header("Authorization"), "Token " + kKey);
    // The port belongs in the Host header because it is not the default one for https.
    EXPECT_EQ(c.header("Host"), "127.0.0.1:" + std::to_string(fake_->port()));
    EXPECT_EQ(c.header("Connection"), "Upgrade");
    EXPECT_EQ(c.header("Upgrade"), "websocket");
    EXPECT_EQ(c.header("Sec-WebSocket-Version"), "13");
    EXPECT_EQ(c.header("Sec-WebSocket-Key").value_or("").size(), 24u);  // 16 bytes in Base64
    EXPECT_FALSE(c.header("Sec-WebSocket-Protocol"));
    EXPECT_FALSE(c.header("Sec-WebSocket-Extensions"));
    // The six are the ones compared above. One more header would fail here even if no line names
    // it.
    EXPECT_EQ(c.headers.size(), 6u);
    EXPECT_EQ(open_live_connections(), 1u);
    // Nothing was heard, so the text is empty.
    EXPECT_EQ(disconnect(stream), "");
}

TEST_F(LiveStreamTest, OpeningFailuresReadAsTheUserSeesThem) {
    struct Case {
        const char* name;
        std::function<void()> set_up;
        std::string key;
        std::string text;  // the whole text, or its start when `prefix`
        // What the failure stands for, as the batch clients raise the same cause.
        std::optional<TranscriptionErrorKind> cause;
        // Set for the two TLS cases, whose text goes on after "certificate verify failed" with
        // words this test does not fix.
        bool prefix = false;
        bool connects = true;  // a connection is attempted at all
    };
    using Kind = TranscriptionErrorKind;
    // A complete and working certificate, but from an authority made just for this test and not
    // from the shared one.
    TlsFiles stranger = make_test_ca(home_.root() / "stranger-ca", "Unknown CA");
    // Signed by the shared authority but issued for other.example, while the fake is reached at
    // 127.0.0.1. The signature is accepted here and the name is what fails.
    TlsFiles elsewhere =
        issue_server_certificate(shared_test_ca(), home_.root() / "elsewhere", "DNS:other.example");
    // Declared outside the function that fills it, so this fake is still listening when the case
    // opens its stream.
    std::unique_ptr<FakeDeepgramLive> untrusted;
    auto serve_untrusted = [&](const TlsFiles& files) {
        untrusted = std::make_unique<FakeDeepgramLive>(files, FakeLiveScript{});
        ::setenv(kDeepgramBaseUrlVariable, untrusted->base_url().c_str(), 1);
    };
    // The first case gives the fake another key, so the stream's own is the wrong one. 599 has no
    // registered phrase and stands for an answer that is not about the key, which makes its cause
    // TranscriptionFailed.
    const std::vector<Case> cases = {
        {"refused with 401", [&] { serve({.key = "another key"}); }, kKey,
         "WebSocket error: Connection failed: HTTP error: 401 Unauthorized",
         Kind::AuthenticationFailed},
        {"refused with an unregistered status",
         [&] { serve({.mode = Mode::Refuse, .refuse_status = 599}); }, kKey,
         "WebSocket error: Connection failed: HTTP error: 599 <unknown status code>",
         Kind::TranscriptionFailed},
        {"certificate of a CA nobody trusts", [&] { serve_untrusted(stranger); }, kKey,
         "WebSocket error: Connection failed: TLS error: certificate verify failed",
         Kind::NetworkError, true},
        {"trusted certificate for another host", [&] { serve_untrusted(elsewhere); }, kKey,
         "WebSocket error: Connection failed: TLS error: certificate verify failed",
         Kind::NetworkError, true},
        {"an answer that does not match the key", [&] { serve({.wrong_accept = true}); }, kKey,
         "WebSocket error: Connection failed: WebSocket protocol error: the answer's "
         "Sec-WebSocket-Accept does not match the key",
         Kind::TranscriptionFailed},
        {"a host name that resolves to nothing",
         // An empty label: refused by the resolver itself, without asking any name server.
         [&] { ::setenv(kDeepgramBaseUrlVariable, "https://zonvo..invalid", 1); }, kKey,
         "WebSocket error: Connection failed: IO error: could not resolve to any address",
         Kind::NetworkError},
        {"nothing listening",
         [&] {
             // A port that was just free: bound, then let go.
             auto port = FakeDeepgramLive(shared_test_ca(), {}).port();
             ::setenv(kDeepgramBaseUrlVariable,
                      ("https://127.0.0.1:" + std::to_string(port)).c_str(), 1);
         },
         kKey, "WebSocket error: Connection failed: IO error: Connection refused",
         Kind::NetworkError},
        {"a key a header cannot carry", [&] { serve({}); }, "dg_key\nInjected: 1",
         "WebSocket error: Invalid API key: failed to parse header value",
         Kind::AuthenticationFailed, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.set_up();
        // Events pile up over the cases, so the one event expected of this case is counted from
        // here.
        const std::size_t before = events().size();
        DeepgramStream stream(c.key);
        auto opened = open_live_session(stream, app_);
        ASSERT_FALSE(opened);
        // The kind is the same for all the cases. What really went wrong is told apart by the
        // cause.
        EXPECT_EQ(opened.error().kind, TranscriptionErrorKind::WebSocketError);
        EXPECT_EQ(opened.error().cause, c.cause);
        const std::string text = transcription_error_text(opened.error());
        if (c.prefix) {
            EXPECT_TRUE(text.starts_with(c.text)) << text;
        } else {
            EXPECT_EQ(text, c.text);
        }
        // "connecting" and nothing after it.
        auto all = events();
        ASSERT_EQ(all.size(), before + 1);
        EXPECT_EQ(all.back().payload, (Json{{"status", "connecting"}}));
        // The two errors show how far the opening got. After an attempt to connect the audio
        // channel existed and was closed, while a key that fits no header stops the opening before
        // there is a channel.
        EXPECT_EQ(send_audio(stream, std::vector<float>(160, 0.1f)).error(),
                  c.connects ? "Audio channel closed" : "Not connected to streaming service");
        if (!c.connects) {
            // This case started a new fake in its set-up, so an empty list means that it was not
            // contacted.
            EXPECT_TRUE(fake_->connections().empty());
        }
        EXPECT_TRUE(eventually([] { return open_live_connections() == 0; }, 2s));
    }
}

TEST_F(LiveStreamTest, NoKeyFailsBeforeAnything) {
    DeepgramStream stream("");
    auto opened = open_live_session(stream, app_);
    ASSERT_FALSE(opened);
    EXPECT_EQ(transcription_error_text(opened.error()), "No API key configured");
    // Without a key not even "connecting" is emitted, unlike the failures that come later in the
    // opening.
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(send_audio(stream, std::vector<float>{0.5f}).error(),
              "Not connected to streaming service");
}

TEST_F(LiveStreamTest, StalledHandshakeTimesOutAndLetsTheSocketGo) {
    // The fake leaves the handshake unfinished, so the end has to come from the client's own time
    // limit.
    serve({.mode = Mode::Stall});
    DeepgramStream stream(kKey);
    const auto began = std::chrono::steady_clock::now();
    auto opened = open_live_session(stream, app_);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(opened);
    EXPECT_EQ(transcription_error_text(opened.error()),
              "WebSocket error: Connection failed: IO error: Connection timed out");
    // The lower bound shows that a slow service gets the full time. The upper one, 3 seconds more,
    // shows that the limit does end the wait.
    EXPECT_GE(took, kLiveConnectTimeout);
    EXPECT_LT(took, kLiveConnectTimeout + 3s);
    // Asks the service's side, since a returned error alone would not prove that the socket was
    // closed.
    EXPECT_TRUE(fake_->wait_until([](const auto& c) { return c.size() == 1 && c[0].ended; }, 3s))
        << "the stalled connection was not let go";
}

TEST_F(LiveStreamTest, AudioGoesOutAsOneBinaryMessagePerChunkThenAClose) {
    DeepgramStream stream(kKey);
    ASSERT_TRUE(open_live_session(stream, app_));
    // Holds both ends of the range, a value beyond it, one in the middle and one that is not a
    // number.
    ASSERT_TRUE(send_audio(stream, std::vector<float>{1.0f, -1.0f, 2.0f, 0.5f, std::nanf("")}));
    std::vector<float> tenth(1600);
    for (std::size_t i = 0; i < tenth.size(); ++i)
        tenth[i] = std::sin(static_cast<float>(i) / 7.0f) * 0.5f;
    ASSERT_TRUE(send_audio(stream, tenth));
    ASSERT_TRUE(send_audio(stream, std::vector<float>(800, -0.25f)));

    EXPECT_EQ(disconnect(stream), "");
    auto c = connection_when([](const auto& r) { return r.ended; });
    // Two bytes a sample: 5, 1600 and 800 samples become 10, 3200 and 1600 bytes. One message per
    // call shows that chunks are neither joined nor split.
    EXPECT_EQ(c.frame_sizes, (std::vector<std::size_t>{10, 3200, 1600}));
    // Low byte first, the samples are 32767, -32767, 32767, 16383 and 0. The 2.0 is held at full
    // scale instead of wrapping round, and the value that is not a number becomes silence. The
    // length is given because the string contains zero bytes.
    EXPECT_EQ(c.audio.substr(0, 10), std::string("\xFF\x7F\x01\x80\xFF\x7F\xFF\x3F\x00\x00", 10));
    auto samples = c.samples();
    // The offset of 5 skips the samples of the first message.
    EXPECT_EQ(samples[5 + 100], static_cast<std::int16_t>(tenth[100] * 32767.0f));
    EXPECT_EQ(samples.back(), static_cast<std::int16_t>(-0.25f * 32767.0f));
    EXPECT_EQ(c.text_frames, 0u);
    EXPECT_TRUE(c.close_received);
    EXPECT_FALSE(c.close_code) << "the close message carries no status code";
    // The service answered the close: the stream ends as disconnected.
    EXPECT_TRUE(eventually([&] { return statuses().size() == 3; }, 3s));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"connecting", "connected", "disconnected"}));
    EXPECT_EQ(payloads("streaming-status").back(), (Json{{"status", "disconnected"}}));
    EXPECT_FALSE(live_stream_lost(stream)) << "an ordinary end is no loss";
}

// What the minibar shows from the events: the final segments joined by blanks, then the newest
// interim segment.
struct PageView {
    std::string finals;
    std::string interim;
    // Replays the events in order. A final segment clears the interim one, since it takes the
    // place of the words shown until then.
    explicit PageView(const std::vector<Json>& events) {
        for (const auto& e : events) {
            if (e["is_final"] == true) {
                finals += (finals.empty() ? "" : " ") + e["text"].get<std::string>();
                interim.clear();
            } else {
                interim = e["text"];
            }
        }
    }
};

TEST_F(LiveStreamTest, ResultsBecomeEventsAndFinalOnesTheText) {
    DeepgramStream stream(kKey);
    ASSERT_TRUE(open_live_session(stream, app_));
    // One at a time, each shown before the next comes.
    fake_->send(live_result("hello", false));
    ASSERT_TRUE(eventually([&] { return payloads("streaming-transcript").size() == 1; }, 5s));
    fake_->send(live_result("  Hello.  ", true));
    ASSERT_TRUE(eventually([&] { return payloads("streaming-transcript").size() == 2; }, 5s));
    EXPECT_EQ(payloads("streaming-transcript"),
              (std::vector<Json>{Json{{"text", "hello"}, {"is_final", false}},
                                 Json{{"text", "Hello."}, {"is_final", true}}}));

    // In a burst: what the page shows comes out the same, however the events are gathered.
    for (const std::string& m :
         {std::string(R"({"type":"Metadata","request_id":"x"})"), std::string("garbage"),
          live_result("   ", true), live_result("how are", false, true),
          live_result("How are you?", true, true), live_result("fine", false)})
        fake_->send(m);
    // "fine" is the last message of the burst, so once it shows, the ones before it have been
    // dealt with. An exact number of events would not hold, because results that come close
    // together may be gathered into one.
    ASSERT_TRUE(eventually(
        [&] { return PageView(payloads("streaming-transcript")).interim == "fine"; }, 5s));
    PageView page(payloads("streaming-transcript"));
    // The metadata, the text that is no JSON and the blank final result add nothing, not even a
    // second blank between the sentences.
    EXPECT_EQ(page.finals, "Hello. How are you?");
    EXPECT_EQ(disconnect(stream), "Hello. How are you?");
    // A second disconnect hands back the same text.
    EXPECT_EQ(disconnect(stream), "Hello. How are you?");
}

TEST_F(LiveStreamTest, AFloodOfInterimResultsCostsThePageAFewEventsAndLosesNoFinalWords) {
    constexpr std::size_t kInterims = 100000;
    DeepgramStream stream(kKey);
    ASSERT_TRUE(open_live_session(stream, app_));
    fake_->send(live_result("Before the flood.", true));
    const auto began = std::chrono::steady_clock::now();
    fake_->flood_interims(kInterims, 100000);
    // The texts count upwards, so the last of the flood reads "word 100000" and its arrival shows
    // that the page has caught up.
    const std::string newest = "word " + std::to_string(kInterims);
    ASSERT_TRUE(eventually(
        [&] { return PageView(payloads("streaming-transcript")).interim == newest; }, 60s));
    // Taken before the last final result is sent, so the events that one causes need an allowance
    // of their own below.
    const auto took = std::chrono::steady_clock::now() - began;
    fake_->send(live_result("After it.", true));
    ASSERT_TRUE(eventually(
        [&] {
            return PageView(payloads("streaming-transcript")).finals ==
                   "Before the flood. After it.";
        },
        5s));

    // At most one final and one interim event per interval, whatever the service sends.
    auto events = payloads("streaming-transcript");
    // The division drops a part interval, and the 2 added make up for that and for the interval in
    // which the flood began.
    const auto intervals = static_cast<std::size_t>(took / kTranscriptEventInterval) + 2;
    EXPECT_LE(events.size(), 2 * intervals + 2) << "in " << took / 1ms << " ms";
    // A bound that does not depend on time: on a very slow run the one above grows, but the page
    // must still get fewer than 10000 events for 100000 results.
    EXPECT_LT(events.size(), kInterims / 10);
    // The interim texts shown only ever move forward.
    long last = 0;
    for (const auto& e : events) {
        if (e["is_final"] == true) continue;
        // Skips the five characters of "word " to get at the number.
        const long n = std::stol(e["text"].get<std::string>().substr(5));
        // Numbers may be left out but must not repeat or go back, or the page would show older
        // words after newer ones.
        EXPECT_GT(n, last);
        last = n;
    }
    // The final result came last and cleared the interim text.
    EXPECT_EQ(PageView(events).interim, "");
    EXPECT_EQ(disconnect(stream), "Before the flood. After it.");
}

TEST_F(LiveStreamTest, ResultsOfTheLastAudioArriveWithinTheWait) {
    // The service sends its final result as soon as it has heard the last of the audio, which the
    // close message follows at once.
    serve({.messages = {after_audio(100ms, live_result("The last words.", true))}});
    DeepgramStream stream(kKey);
    ASSERT_TRUE(open_live_session(stream, app_));
    // 1600 samples are the 100 ms after which the fake sends its result. The disconnect follows at
    // once, so the text has to be picked up while the stream is closing.
    ASSERT_TRUE(send_audio(stream, std::vector<float>(1600, 0.1f)));
    EXPECT_EQ(disconnect(stream), "The last words.");
}

TEST_F(LiveStreamTest, TheCloseMessageGoesOutBeforeTheWaitForTheLastWords) {
    // A service that finalises only when the stream is closed.
    serve({.messages = {on_close(live_result("Said just before the end.", true))}});
    DeepgramStream stream(kKey);
    ASSERT_TRUE(open_live_session(stream, app_));
    // Half a second in five messages, queued faster than they would be spoken, so some may still
    // be waiting when disconnect is called.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(send_audio(stream, std::vector<float>(1600, 0.1f)));
    // If the wait for results came before the close message, this service would stay silent and
    // the text would be empty.
    EXPECT_EQ(disconnect(stream), "Said just before the end.");
    auto c = connection_when([](const auto& r) { return r.ended; });
    EXPECT_EQ(c.frame_sizes.size(), 5u) << "all of the audio went out before the close";
    EXPECT_TRUE(c.close_received);
    EXPECT_TRUE(eventually([&] { return statuses().size() == 3; }, 3s));
    EXPECT_EQ(statuses().back(), "disconnected");
}

TEST_F(LiveStreamTest, AServiceThatStopsReadingHoldsTheStopBrieflyAndLosesTheConnection) {
    serve({.mode = Mode::Deaf});
    DeepgramStream stream(kKey);
    ASSERT_TRUE(open_live_session(stream, app_));
    // Sent before the audio, so there is a text to bring back once the connection is stuck.
    fake_->send(live_result("Heard so far.", true));
    ASSERT_TRUE(eventually([&] { return payloads("streaming-transcript").size() == 1; }, 5s));
    // Five minutes of audio: more than the sockets on either side can hold (a few megabytes).
    for (int i = 0; i < 3000; ++i) ASSERT_TRUE(send_audio(stream, std::vector<float>(1600, 0.3f)));

    // The 3000 chunks come to 9.6 million bytes. send_audio accepted them although the service
    // reads nothing, so it does not wait for the socket, and the disconnect is left to deal with
    // the backlog.
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(disconnect(stream), "Heard so far.");
    const auto took = std::chrono::steady_clock::now() - began;
    // The backlog does get the whole of the drain limit before the connection is cut, so a service
    // that is just slow has a chance to catch up.
    EXPECT_GE(took, kLiveDrainLimit);
    EXPECT_LT(took, kLiveDrainLimit + 2500ms) << "the stop waited for a stalled connection";
    // Checked without waiting, as the cut has to be complete when disconnect returns.
    EXPECT_EQ(open_live_connections(), 0u) << "the stalled connection outlived the stop";
    EXPECT_EQ(send_audio(stream, std::vector<float>(1600, 0.2f)).error(), "Audio channel closed");
    // Cut by us on purpose: nothing to report.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"connecting", "connected"}));
    EXPECT_FALSE(live_stream_lost(stream));
}

TEST_F(LiveStreamTest, AudioSaidWhileTheConnectionOpensGoesOutFirstAndInOrder) {
    serve({.handshake_delay = 600ms});
    DeepgramStream stream(kKey);
    // The opening in two steps: this one returns while the handshake is still running, and
    // await_live_session waits for its outcome. Audio can be handed over in between.
    ASSERT_TRUE(begin_live_session(stream, app_));
    // Ten chunks during the handshake, each a different constant level.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(send_audio(stream, std::vector<float>(1600, static_cast<float>(i) / 20.0f)));
    ASSERT_TRUE(await_live_session(stream));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"connecting", "connected"}));
    ASSERT_TRUE(send_audio(stream, std::vector<float>(1600, 0.9f)));
    disconnect(stream);
    auto c = connection_when([](const auto& r) { return r.ended; });
    // Ten chunks from before the opening and one from after it, none of them joined.
    ASSERT_EQ(c.frame_sizes.size(), 11u);
    auto samples = c.samples();
    // The first sample of a chunk tells which one it is, as the levels are 0.05 apart. Chunk 3 has
    // the level 0.15 and must read 4915, so a chunk out of place would show.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(samples[static_cast<std::size_t>(i) * 1600],
                  static_cast<std::int16_t>(static_cast<float>(i) / 20.0f * 32767.0f));
    EXPECT_EQ(samples.back(), static_cast<std::int16_t>(0.9f * 32767.0f));
}

TEST_F(LiveStreamTest, ADropMidStreamIsReportedAndEndsBothSides) {
    // The text is due after 100 ms of audio and the drop after 200 ms, so the result comes before
    // the break.
    serve({.mode = Mode::Drop,
           .drop_after_audio = 200ms,
           .messages = {after_audio(100ms, live_result("Kept.", true))}});
    DeepgramStream stream(kKey);
    ASSERT_TRUE(open_live_session(stream, app_));
    // The results are ignored because the connection may be gone before the third chunk, and a
    // refused send is no failure here.
    for (int i = 0; i < 3; ++i) (void)send_audio(stream, std::vector<float>(1600, 0.2f));
    ASSERT_TRUE(eventually([&] { return statuses().size() == 3; }, 5s));
    // Told as the batch road tells a connection that broke: no connection to the service.
    const std::string reset =
        "WebSocket error: WebSocket protocol error: Connection reset without closing handshake";
    EXPECT_EQ(payloads("streaming-status").back(), (Json{{"status", "error"},
                                                         {"error", reset},
                                                         {"kind", "network_error"},
                                                         {"service", "deepgram"}}));
    // The loss stays readable from the stream after the event has gone out, with the same text and
    // the cause beside it.
    auto lost = live_stream_lost(stream);
    ASSERT_TRUE(lost);
    EXPECT_EQ(transcription_error_text(*lost), reset);
    EXPECT_EQ(lost->cause, TranscriptionErrorKind::NetworkError);
    EXPECT_TRUE(eventually([] { return open_live_connections() == 0; }, 2s));
    // After the drop the sending side is closed as well, so audio is refused and does not pile up
    // unsent.
    EXPECT_EQ(send_audio(stream, std::vector<float>(1600, 0.2f)).error(), "Audio channel closed");
    // What came before the drop is kept.
    EXPECT_EQ(disconnect(stream), "Kept.");
}

TEST_F(LiveStreamTest, AServerThatNeverAnswersTheCloseStillLosesTheConnection) {
    serve({.answer_close = false});
    DeepgramStream stream(kKey);
    ASSERT_TRUE(open_live_session(stream, app_));
    ASSERT_TRUE(send_audio(stream, std::vector<float>(1600, 0.2f)));
    disconnect(stream);
    // disconnect has returned its text while the connection still waits for the answer to its
    // close message. The stop does not have to sit through that wait.
    EXPECT_EQ(open_live_connections(), 1u);
    // After kLiveCloseTimeout the client gives up on the answer and closes the socket itself.
    EXPECT_TRUE(eventually([] { return open_live_connections() == 0; }, kLiveCloseTimeout + 2s));
    // Closed by us after our own close message: nothing to report.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"connecting", "connected"}));
}

TEST_F(LiveStreamTest, AServiceThatClosesIsAnsweredAndTheStreamEnds) {
    DeepgramStream stream(kKey);
    ASSERT_TRUE(open_live_session(stream, app_));
    fake_->send(live_result("Before it closed.", true));
    ASSERT_TRUE(eventually([&] { return payloads("streaming-transcript").size() == 1; }, 5s));
    fake_->ping("still there?");
    // The answer to a ping has to carry the same bytes back, and it has to be sent while a
    // dictation is open.
    auto c = connection_when([](const auto& r) { return !r.pongs.empty(); });
    EXPECT_EQ(c.pongs, (std::vector<std::string>{"still there?"}));

    fake_->close_connections();
    c = connection_when([](const auto& r) { return r.ended; });
    // The client answers the service's close message before it lets go of the connection.
    EXPECT_TRUE(c.close_answered);
    EXPECT_TRUE(eventually([] { return open_live_connections() == 0; }, 3s));
    // The page sees an ordinary "disconnected", although the stream counts as lost because nobody
    // on this side had asked for its end.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"connecting", "connected", "disconnected"}));
    // Before the stream was done with: what it stands for is kept, with the service's reasons.
    auto lost = live_stream_lost(stream);
    ASSERT_TRUE(lost);
    EXPECT_EQ(transcription_error_text(*lost),
              "Streaming error: The service closed the stream (1000)");
    // A service that closes by itself was reached, so the cause differs from the NetworkError of a
    // dropped connection.
    EXPECT_EQ(lost->cause, TranscriptionErrorKind::TranscriptionFailed);
    EXPECT_EQ(send_audio(stream, std::vector<float>(1600, 0.2f)).error(), "Audio channel closed");
    EXPECT_EQ(disconnect(stream), "Before it closed.");
}

TEST_F(LiveStreamTest, DroppingAStreamClosesItsConnection) {
    {
        // The stream goes out of scope without a disconnect, so its destructor has to close the
        // connection.
        DeepgramStream stream(kKey);
        ASSERT_TRUE(open_live_session(stream, app_));
        ASSERT_TRUE(send_audio(stream, std::vector<float>(1600, 0.2f)));
    }
    auto c = connection_when([](const auto& r) { return r.ended; });
    // The chunk handed over just before the end still went out, ahead of the close message.
    EXPECT_EQ(c.frame_sizes.size(), 1u);
    EXPECT_TRUE(c.close_received);
}

}  // namespace
}  // namespace zonvo::testing
