#pragma once
// A fake of Deepgram's live listen endpoint on 127.0.0.1: WebSocket over TLS (certificate from the
// test CA), the opening request checked as the service checks it (path and query, "Token" key),
// binary audio frames recorded with their arrival times, and "Results" messages sent as a script
// says: when the connection opens, when enough audio has arrived, or in answer to the client's
// close message, or when the test says so. Nothing it sends waits for the clock, so a busy machine
// changes when the messages come but never their order. It can also refuse the opening, hold it
// until the test lets it go, drop the connection half-way, stall the handshake, stop reading, or
// flood the client with interim results.
#include <chrono>
#include <cstddef>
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

// What a scripted message waits for.
enum class LiveEvent : std::uint8_t {
    Opened,       // the service has answered the opening request and the stream is open
    Audio,        // this many bytes of audio have arrived on the connection
    ClientClose,  // the client's close message has arrived: the message goes before the answer
};

// One message of a script. It goes out once its event has happened and every message before it in
// the script has gone out: the script's order is the order on the wire.
struct LiveScriptedMessage {
    LiveEvent event = LiveEvent::Audio;
    std::size_t audio_bytes = 0;  // for LiveEvent::Audio
    std::string text;
};

LiveScriptedMessage on_open(std::string text);
// Once this much audio (16 kHz, 16-bit mono: 32 bytes a millisecond) has arrived.
LiveScriptedMessage after_audio(std::chrono::milliseconds audio, std::string text);
// The service's last result, as a service that finalises when the stream is closed sends it. At
// most one such message, the last of the script: the answer to the close follows it at once.
LiveScriptedMessage on_close(std::string text);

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
    // The opening request is taken, then answered only once the test calls `open_held()`.
    bool hold_opening = false;
    std::chrono::milliseconds drop_after_audio{0};
    std::vector<LiveScriptedMessage> messages;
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

    // Answers the opening requests held by `hold_opening`.
    void open_held();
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
