#pragma once
// The inside of one live stream's connection, shared by the three files that run it: the opening
// and the connection's end (live_connection.cpp), the audio sender (live_audio_sender.cpp) and the
// receive loop (live_receive_loop.cpp). Socket work happens on `strand`; the fields under `mutex`
// are shared with the threads that queue audio and wait for the opening or the end.
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/app.h"
#include "core/result.h"
#include "transcription/live_stream.h"
#include "transcription/live_wire.h"
#include "transcription/transcript_gate.h"
#include "transcription/transcription_error.h"
#include "transcription/websocket_frames.h"

namespace zonvo {

// A failure of the live stream; `cause`, where known, is what the batch clients would call it.
TranscriptionError websocket_error(std::string detail,
                                   std::optional<TranscriptionErrorKind> cause = std::nullopt);

// The longest result message read; the service's are a few kilobytes.
inline constexpr std::size_t kLiveMaxMessage = 1 << 20;

enum class LivePhase : std::uint8_t {
    Connecting,
    Open,    // reading; audio goes out
    Failed,  // the opening failed
    Ended,   // reading has ended: the service closed, the connection broke, or we cut it
};

struct LiveConnection : std::enable_shared_from_this<LiveConnection> {
    using Clock = std::chrono::steady_clock;
    using error_code = boost::system::error_code;

    LiveConnection(App& app, boost::asio::ssl::context tls, std::shared_ptr<AccumulatedText> text,
                   LiveEndpoint endpoint, std::string authorization);
    ~LiveConnection();
    LiveConnection(const LiveConnection&) = delete;
    LiveConnection& operator=(const LiveConnection&) = delete;

    App* app;
    boost::asio::strand<boost::asio::io_context::executor_type> strand;
    boost::asio::ssl::context tls;
    boost::asio::ip::tcp::resolver resolver;
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream;
    boost::asio::steady_timer open_timer;        // the opening's time-out
    boost::asio::steady_timer drain_timer;       // the queued audio's time after the audio ended
    boost::asio::steady_timer close_timer;       // the connection's time after the audio ended
    boost::asio::steady_timer transcript_timer;  // the next "streaming-transcript" events
    std::shared_ptr<AccumulatedText> text;
    LiveEndpoint endpoint;
    std::string authorization;

    // ---- strand only ----
    std::string handshake_key;
    boost::beast::http::request<boost::beast::http::empty_body> request;
    std::optional<boost::beast::http::response_parser<boost::beast::http::string_body>> response;
    boost::beast::flat_buffer handshake_buffer;
    std::array<char, 16384> read_chunk{};
    WsMessageReader reader{kLiveMaxMessage};
    TranscriptGate gate;
    bool transcript_timer_set = false;
    bool timed_out = false;
    bool cancelled = false;
    bool socket_counted = false;
    bool deadlines_set = false;
    bool cut_by_us = false;  // the socket was closed on our side before the service closed it
    std::optional<error_code> send_error;

    // ---- under `mutex` ----
    std::mutex mutex;
    std::condition_variable changed;
    LivePhase phase = LivePhase::Connecting;
    std::optional<TranscriptionError> open_error;
    // Why the connection was lost while the dictation's audio was still to go out.
    std::optional<TranscriptionError> lost;
    std::deque<std::string> queue;
    std::size_t queued_bytes = 0;
    std::optional<std::string> pong_owed;  // the payload of a ping not yet answered
    bool writing = false;                  // the sender is busy with a frame
    bool audio_ended = false;   // no further audio will be queued: the close message follows it
    bool sender_ended = false;  // nothing more goes out; queued audio is dropped
    bool close_sent = false;    // our close message has been written
    Clock::time_point close_sent_at{};
    Clock::time_point open_at{};

    // ---- opening and end (live_connection.cpp) ----
    void start();
    void abandon_opening(bool because_of_time);
    void on_resolved(error_code ec, boost::asio::ip::tcp::resolver::results_type results);
    void on_connected(error_code ec);
    void on_tls(error_code ec);
    void on_request_written(error_code ec);
    void on_response(error_code ec);
    void on_open();
    void opening_failed(error_code ec, int stage);
    // `cause`: what the failure stands for on the other cloud roads (TranscriptionError::cause).
    void opening_failed_with(std::string detail, std::optional<TranscriptionErrorKind> cause);
    // From any thread: no more audio; once what is queued has gone out, the close message.
    void end_audio();
    // From any thread: as `end_audio`, and a connection still opening is abandoned.
    void release();
    // Strand: the queued audio gets kLiveDrainLimit to go out, the whole connection
    // kLiveCloseTimeout, counted from the end of the audio (or the opening, if later).
    void set_deadlines();
    // Strand: the socket goes now, and with it whatever was still to be sent or read.
    void cut();
    // Strand: both close messages have passed; the TLS session is ended as well, then the socket
    // goes (the close time-out still bounds it).
    void finish_closing();
    void close_socket();
    void set_phase(LivePhase next);
    LivePhase current_phase();

    // ---- audio sender (live_audio_sender.cpp) ----
    void kick_locked();
    void write_next();
    void on_written(error_code ec, WsOpcode kind);
    void send_failed(error_code ec);
    void drop_audio_locked();

    // ---- receive loop (live_receive_loop.cpp) ----
    void read_next();
    void on_read(error_code ec, std::size_t bytes);
    void take_bytes(std::string_view bytes);
    void on_message(WsMessage& message);
    // `failure`: the connection ended under the dictation (it broke, the service broke the
    // protocol or closed the stream before our close message); it is logged and kept as `lost`.
    void reading_ended(std::optional<TranscriptionError> failure, bool service_closed);
    void emit_due_transcripts();
};

// Queues one chunk as a binary message. Fails with "Audio channel closed" once the audio has ended
// or the sender has, and with "Audio backlog full" while the connection opens too slowly.
Status queue_audio(LiveConnection& connection, std::span<const float> samples);

// After `end_audio`: waits for an opening still under way, then for the queued audio and the close
// message to go out (the drain limit cuts a stalled connection), then up to kLiveFinalResultsWait
// after the close message for the service's last results, ending early once the service has
// closed the connection.
void wait_for_last_results(LiveConnection& connection);

// The text after "WebSocket error: " for a read or write that failed on an open connection.
std::string live_transport_error_text(const boost::system::error_code& ec);

}  // namespace zonvo
