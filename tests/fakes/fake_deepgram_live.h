#pragma once
// A fake of Deepgram's live listen endpoint on 127.0.0.1: WebSocket over TLS (certificate from the
// test CA), the opening request checked as the service checks it (path and query, "Token" key),
// binary audio frames recorded with their arrival times, and "Results" messages sent as a script
// says: when enough audio has arrived, when the audio has stopped for a moment or the client has
// closed the stream, or when the test says so. It can also refuse the opening, drop the connection
// half-way, stall the handshake, stop reading, or flood the client with interim results.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_ca.h"

namespace zonvo::testing {

// A message sent once this much audio (16 kHz, 16-bit mono) has arrived on the connection.
struct LiveMessageAt {
    std::chrono::milliseconds after_audio{0};
    std::string text;
};

struct FakeLiveScript {
    enum class Mode : std::uint8_t {
        Serve,   // accept the opening (after `handshake_delay`) and answer as scripted
        Refuse,  // answer the opening request with `refuse_status`
        Drop,    // serve, then drop TCP without a close message once `drop_after_audio` arrived
        Stall,   // take the opening request and never answer it
        Deaf,    // accept the opening, then read nothing: the client's writes soon stall
    };
    Mode mode = Mode::Serve;
    // The key the "Authorization: Token <key>" header must carry; none: any key passes.
    std::optional<std::string> key;
    int refuse_status = 401;
    std::chrono::milliseconds handshake_delay{0};
    std::chrono::milliseconds drop_after_audio{0};
    std::vector<LiveMessageAt> messages;
    // The last result, sent once at the end of the audio: when no audio has come for `quiet`
    // after some had, or when the client's close message comes first (then it goes out before
    // the answer to the close). Without `quiet`, only the close message finalises.
    std::optional<std::string> when_audio_stops;
    std::optional<std::chrono::milliseconds> quiet{std::chrono::milliseconds(150)};
    // False: the client's close message gets no answer and the connection stays until the client
    // gives up.
    bool answer_close = true;
    // The answer to the opening carries a Sec-WebSocket-Accept that does not match the key.
    bool wrong_accept = false;
};

struct LiveConnectionRecord {
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string audio;  // every binary payload, in order
    std::vector<std::size_t> frame_sizes;
    std::vector<std::chrono::steady_clock::time_point> frame_times;
    std::size_t text_frames = 0;
    bool opened = false;  // the WebSocket handshake was answered with 101
    bool close_received = false;
    std::vector<std::string> pongs;           // the payloads of the client's pongs
    bool close_answered = false;              // the client answered the service's own close message
    std::optional<std::uint16_t> close_code;  // none: the close message had no status code
    bool ended = false;                       // the TCP connection is gone
    std::chrono::steady_clock::time_point request_at;

    std::optional<std::string> header(std::string_view name) const;
    // The audio as 16-bit samples.
    std::vector<std::int16_t> samples() const;
};

// {"type":"Results","channel":{"alternatives":[{"transcript":...,"confidence":0.98}]},"is_final":...}
// with the other members the service sends.
std::string live_result(std::string_view transcript, bool is_final, bool speech_final = false);

class FakeDeepgramLive {
  public:
    FakeDeepgramLive(const TlsFiles& tls, FakeLiveScript script);
    ~FakeDeepgramLive();
    FakeDeepgramLive(const FakeDeepgramLive&) = delete;
    FakeDeepgramLive& operator=(const FakeDeepgramLive&) = delete;

    // For the connections that come after.
    void set_script(FakeLiveScript script);
    std::uint16_t port() const;
    std::string base_url() const;  // "https://127.0.0.1:<port>"

    // Sends a text message on every open WebSocket connection now.
    void send(std::string text);
    // A ping with `payload` on every open connection.
    void ping(std::string payload);
    // Closes every open connection from the service's side: a close message (code 1000), then
    // the end once the client has answered it.
    void close_connections();
    // On every open connection: the interim results "word 1" .. "word <count>", at about
    // `per_second`, as fast as the connection takes them.
    void flood_interims(std::size_t count, std::size_t per_second);
    std::vector<LiveConnectionRecord> connections() const;
    std::size_t open_connections() const;
    // Polls the records until the check passes or the time is up.
    bool wait_until(const std::function<bool(const std::vector<LiveConnectionRecord>&)>& check,
                    std::chrono::milliseconds timeout) const;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace zonvo::testing
