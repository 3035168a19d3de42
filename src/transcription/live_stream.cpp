#include "transcription/live_stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <optional>
#include <system_error>
#include <utility>

#include "core/thread_name.h"
#include "transcription/http_status.h"
#include "transcription/live_wire.h"
#include "transcription/service_endpoints.h"
#include "transcription/streaming_status.h"
#include "transcription/streaming_transcript.h"

namespace zonvo {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = beast::error_code;

namespace {

std::atomic<std::size_t> g_open_connections{0};

constexpr std::size_t kBacklogBytes =
    static_cast<std::size_t>(kLiveAudioBacklog.count()) * 16000 * 2;

// How long `disconnect` waits for the recording's last chunks to reach the connection.
constexpr auto kForwarderWait = std::chrono::seconds(2);

enum class Phase : std::uint8_t { Connecting, Open, Failed, Ended };
enum class Stage : std::uint8_t { Resolve, Tcp, Tls, WebSocket };

TranscriptionError websocket_error(std::string detail) {
    return TranscriptionError{TranscriptionErrorKind::WebSocketError, std::move(detail)};
}

std::string system_text(int code) {
    return std::system_category().message(code);
}

std::string tls_text(const error_code& ec, SSL* ssl) {
    std::string text;
    if (ec.category() == net::error::get_ssl_category()) {
        const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
        text = reason != nullptr ? reason : ec.message();
    } else {
        text = ec.message();
    }
    if (ssl != nullptr) {
        const long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) text += std::string(": ") + X509_verify_cert_error_string(verify);
    }
    return text;
}

bool is_tls_error(const error_code& ec) {
    return ec.category() == net::error::get_ssl_category() ||
           ec == net::ssl::error::stream_truncated;
}

// The text after "Connection failed: ".
std::string opening_error_text(const error_code& ec, Stage stage, unsigned status, SSL* ssl) {
    if (ec == websocket::error::upgrade_declined) return "HTTP error: " + http_status_text(status);
    if (ec.category() == websocket::make_error_code(websocket::error::closed).category())
        return "WebSocket protocol error: " + ec.message();
    if (ec.category() == http::make_error_code(http::error::end_of_stream).category())
        return "HTTP format error: " + ec.message();
    if (is_tls_error(ec)) return "TLS error: " + tls_text(ec, ssl);
    if (stage == Stage::Resolve)
        return "IO error: failed to lookup address information: " + ec.message();
    return "IO error: " + ec.message();
}

// The text after "WebSocket error: " of a connection that broke while it was open.
std::string transport_error_text(const error_code& ec) {
    if (ec == net::error::eof || ec == net::ssl::error::stream_truncated ||
        ec == net::error::connection_reset || ec == beast::error::timeout)
        return "WebSocket protocol error: Connection reset without closing handshake";
    if (ec.category() == websocket::make_error_code(websocket::error::closed).category())
        return "WebSocket protocol error: " + ec.message();
    if (is_tls_error(ec)) return "TLS error: " + tls_text(ec, nullptr);
    return "IO error: " + ec.message();
}

// Certificates are always verified: the system's authorities, and a further bundle when one is
// configured. Made before the stream, whose TLS state copies the verify mode.
Result<ssl::context> tls_context() {
    ssl::context tls{ssl::context::tls_client};
    error_code ec;
    tls.set_default_verify_paths(ec);
    if (ec) return fail("cannot read the system's certificates: " + ec.message());
    if (auto bundle = extra_ca_bundle_path()) {
        tls.load_verify_file(*bundle, ec);
        if (ec) return fail("cannot read CA bundle " + *bundle + ": " + tls_text(ec, nullptr));
    }
    tls.set_verify_mode(ssl::verify_peer, ec);
    if (ec) return fail(ec.message());
    return tls;
}

bool is_ip_address(const std::string& host) {
    error_code ec;
    (void)net::ip::make_address(host, ec);
    return !ec;
}

}  // namespace

// The connection of one stream, with everything it runs: the opening, the audio sender and the
// receive loop. Asio work happens on `strand`; the fields under `mutex` are shared with the
// threads that queue audio and wait for the opening or the queue to drain.
struct LiveConnection : std::enable_shared_from_this<LiveConnection> {
    LiveConnection(App& a, ssl::context context, std::shared_ptr<AccumulatedText> t, LiveEndpoint e,
                   std::string auth)
        : app(&a),
          strand(net::make_strand(a.runtime->network())),
          tls(std::move(context)),
          resolver(strand),
          ws(strand, tls),
          timer(strand),
          text(std::move(t)),
          endpoint(std::move(e)),
          authorization(std::move(auth)) {}

    ~LiveConnection() { close_socket(); }

    App* app;
    net::strand<net::io_context::executor_type> strand;
    ssl::context tls;
    tcp::resolver resolver;
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws;
    net::steady_timer timer;  // the opening's time-out, later the closing's
    beast::flat_buffer read_buffer;
    websocket::response_type response;
    std::shared_ptr<AccumulatedText> text;
    LiveEndpoint endpoint;
    std::string authorization;

    // ---- strand only ----
    bool timed_out = false;
    bool cancelled = false;
    bool socket_counted = false;
    std::optional<error_code> send_error;
    bool read_given_up = false;   // the receive loop ended because our close took over
    bool close_answered = false;  // the service answered our close message
    bool close_reported = false;

    // ---- under `mutex` ----
    std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::Connecting;
    std::optional<TranscriptionError> open_error;
    std::deque<std::string> queue;
    std::size_t queued_bytes = 0;
    bool writing = false;       // the sender is busy: a write or the close is under way
    bool audio_ended = false;   // no further audio will be queued
    bool close_wanted = false;  // once the queue is empty, send the close message
    bool sender_ended = false;  // nothing more goes out; queued audio is dropped
    bool close_started = false;

    // ---- opening ----

    void start() {
        net::dispatch(strand, [self = shared_from_this()] {
            self->timer.expires_after(kLiveConnectTimeout);
            self->timer.async_wait([self](error_code ec) {
                if (!ec) self->abandon_opening(true);
            });
            self->resolver.async_resolve(
                self->endpoint.host, std::to_string(self->endpoint.port),
                [self](error_code ec, tcp::resolver::results_type results) {
                    self->on_resolved(ec, std::move(results));
                });
        });
    }

    // Time-out or cancellation: the pending step fails and reports it.
    void abandon_opening(bool because_of_time) {
        if (phase_is(Phase::Connecting)) {
            (because_of_time ? timed_out : cancelled) = true;
            resolver.cancel();
            close_socket();
        }
    }

    void on_resolved(error_code ec, tcp::resolver::results_type results) {
        if (ec) return opening_failed(ec, Stage::Resolve);
        if (results.empty())
            return opening_failed_with("IO error: could not resolve to any address");
        beast::get_lowest_layer(ws).async_connect(
            results, [self = shared_from_this()](error_code e, const tcp::endpoint&) {
                self->on_connected(e);
            });
    }

    void on_connected(error_code ec) {
        if (!ec && !socket_counted) {
            socket_counted = true;
            g_open_connections.fetch_add(1);
        }
        if (ec) return opening_failed(ec, Stage::Tcp);
        if (!is_ip_address(endpoint.host) &&
            SSL_set_tlsext_host_name(ws.next_layer().native_handle(), endpoint.host.c_str()) != 1) {
            return opening_failed_with("TLS error: cannot set the server name");
        }
        ws.next_layer().set_verify_mode(ssl::verify_peer);
        ws.next_layer().set_verify_callback(ssl::host_name_verification(endpoint.host));
        ws.next_layer().async_handshake(
            ssl::stream_base::client,
            [self = shared_from_this()](error_code e) { self->on_tls(e); });
    }

    void on_tls(error_code ec) {
        if (ec) return opening_failed(ec, Stage::Tls);
        ws.set_option(websocket::stream_base::decorator(
            [auth = authorization](websocket::request_type& request) {
                request.set(http::field::connection, "Upgrade");
                request.set(http::field::authorization, auth);
            }));
        ws.async_handshake(response, endpoint.host_header, std::string(kLiveListenTarget),
                           [self = shared_from_this()](error_code e) { self->on_handshake(e); });
    }

    void on_handshake(error_code ec) {
        if (ec) return opening_failed(ec, Stage::WebSocket);
        timer.cancel();
        ws.binary(true);
        ws.auto_fragment(false);
        {
            std::lock_guard g(text->mutex);
            text->text.clear();
        }
        // Before anything of the receive loop, and before the start command replies.
        (void)emit_streaming_status(*app, {"connected", std::nullopt});
        read_next();
        {
            std::lock_guard g(mutex);
            phase = Phase::Open;
            kick_locked();
        }
        changed.notify_all();
    }

    void opening_failed(error_code ec, Stage stage) {
        if (timed_out) return opening_failed_with("IO error: " + system_text(ETIMEDOUT));
        if (cancelled) return opening_failed_with("IO error: " + system_text(ECANCELED));
        unsigned status = response.result_int();
        return opening_failed_with(
            opening_error_text(ec, stage, status, ws.next_layer().native_handle()));
    }

    void opening_failed_with(std::string detail) {
        timer.cancel();
        close_socket();
        {
            std::lock_guard g(mutex);
            phase = Phase::Failed;
            open_error = websocket_error("Connection failed: " + detail);
            drop_audio_locked();
        }
        changed.notify_all();
    }

    // ---- audio sender ----

    // Starts the sender when it has something to do; mutex held.
    void kick_locked() {
        if (phase != Phase::Open || writing || sender_ended) return;
        if (queue.empty() && !(audio_ended && close_wanted)) return;
        writing = true;
        net::post(strand, [self = shared_from_this()] { self->write_next(); });
    }

    void write_next() {
        std::string buffer;
        bool closing = false;
        {
            std::lock_guard g(mutex);
            if (sender_ended) {
                writing = false;
                changed.notify_all();
                return;
            }
            if (queue.empty()) {
                if (!(audio_ended && close_wanted)) {
                    writing = false;
                    changed.notify_all();
                    return;
                }
                close_started = true;
                sender_ended = true;
                closing = true;
            } else {
                buffer = std::move(queue.front());
                queue.pop_front();
                queued_bytes -= buffer.size();
            }
        }
        if (closing) return send_close();
        auto data = std::make_shared<std::string>(std::move(buffer));
        ws.async_write(net::buffer(*data),
                       [self = shared_from_this(), data](error_code ec, std::size_t) {
                           if (ec) return self->send_failed(ec);
                           self->write_next();
                       });
    }

    // One close message without status code or reason; the socket goes once the service has
    // answered it or the close time-out has passed.
    void send_close() {
        timer.expires_after(kLiveCloseTimeout);
        timer.async_wait([self = shared_from_this()](error_code ec) {
            if (!ec) self->close_socket();
        });
        ws.async_close(websocket::close_reason{}, [self = shared_from_this()](error_code ec) {
            self->timer.cancel();
            self->close_answered = !ec;
            self->report_answered_close();
            self->close_socket();
            self->sender_finished();
        });
    }

    // The rest of the queue is dropped; the receive loop tells the user, when the read fails too.
    void send_failed(error_code ec) {
        send_error = ec;
        {
            std::lock_guard g(mutex);
            drop_audio_locked();
            close_started = true;
        }
        ws.async_close(websocket::close_reason{}, [self = shared_from_this()](error_code) {
            self->close_socket();
            self->sender_finished();
        });
    }

    void sender_finished() {
        {
            std::lock_guard g(mutex);
            writing = false;
        }
        changed.notify_all();
    }

    void drop_audio_locked() {
        sender_ended = true;
        queue.clear();
        queued_bytes = 0;
    }

    // ---- receive loop ----

    void read_next() {
        ws.async_read(read_buffer, [self = shared_from_this()](error_code ec, std::size_t) {
            self->on_read(ec);
        });
    }

    void on_read(error_code ec) {
        if (ec) return reading_ended(ec);
        if (ws.got_text()) {
            if (auto segment = read_live_result(beast::buffers_to_string(read_buffer.data()))) {
                if (segment->is_final) {
                    std::lock_guard g(text->mutex);
                    if (!text->text.empty()) text->text += ' ';
                    text->text += segment->text;
                }
                (void)emit_streaming_transcript(*app, {segment->text, segment->is_final});
            }
        }
        read_buffer.consume(read_buffer.size());
        read_next();
    }

    void reading_ended(error_code ec) {
        bool closed_by_us = false;
        {
            std::lock_guard g(mutex);
            closed_by_us = close_started && !send_error;
            phase = Phase::Ended;
            drop_audio_locked();
        }
        changed.notify_all();
        if (ec == websocket::error::closed) {
            (void)emit_streaming_status(*app, {"disconnected", std::nullopt});
        } else if (closed_by_us) {
            // Our close message took the reading over; whether the service answered it is known
            // once the close is through, before or after this.
            read_given_up = true;
            report_answered_close();
        } else {
            const error_code& cause =
                (ec == net::error::operation_aborted && send_error) ? *send_error : ec;
            (void)emit_streaming_status(
                *app, {"error", "WebSocket error: " + transport_error_text(cause)});
        }
        // A sender still writing fails on the closed socket and ends too.
        close_socket();
    }

    void report_answered_close() {
        if (read_given_up && close_answered && !close_reported) {
            close_reported = true;
            (void)emit_streaming_status(*app, {"disconnected", std::nullopt});
        }
    }

    // ---- shared ----

    bool phase_is(Phase p) {
        std::lock_guard g(mutex);
        return phase == p;
    }

    void close_socket() {
        error_code ignored;
        auto& socket = beast::get_lowest_layer(ws).socket();
        if (socket.is_open()) socket.close(ignored);
        if (socket_counted) {
            socket_counted = false;
            g_open_connections.fetch_sub(1);
        }
    }

    // From any thread: the owner lets the connection go. Still opening: abandoned. Open: the
    // queued audio goes out, then the close message.
    void release() {
        {
            std::lock_guard g(mutex);
            audio_ended = true;
            close_wanted = true;
            kick_locked();
        }
        net::dispatch(strand, [self = shared_from_this()] { self->abandon_opening(false); });
    }
};

namespace {

Status queue_audio(LiveConnection& c, std::span<const float> samples) {
    std::string bytes = linear16_bytes(samples);
    std::lock_guard g(c.mutex);
    if (c.sender_ended || c.audio_ended) return fail("Audio channel closed");
    if (c.phase == Phase::Connecting && c.queued_bytes + bytes.size() > kBacklogBytes)
        return fail("Audio backlog full");
    c.queued_bytes += bytes.size();
    c.queue.push_back(std::move(bytes));
    c.kick_locked();
    return ok();
}

// Ends the audio after what is queued and waits until it has gone out (a connection still
// opening gets its time to open first), or until the connection has ended.
void drain_audio(LiveConnection& c) {
    std::unique_lock lock(c.mutex);
    c.audio_ended = true;
    c.kick_locked();
    c.changed.wait_for(lock, kLiveConnectTimeout + std::chrono::seconds(5), [&] {
        if (c.phase == Phase::Connecting) return false;
        return c.phase != Phase::Open || (c.queue.empty() && !c.writing);
    });
}

}  // namespace

DeepgramStream::DeepgramStream(std::string key)
    : api_key(std::move(key)),
      accumulated_text(std::make_shared<AccumulatedText>()),
      capture_failed(std::make_shared<std::atomic<bool>>(false)) {}

DeepgramStream::~DeepgramStream() {
    if (connection) connection->release();
    // The forwarder ends with the recording; it holds what it uses.
    if (forwarder.joinable()) forwarder.detach();
}

std::expected<void, TranscriptionError> begin_live_session(DeepgramStream& stream, App& app) {
    if (stream.api_key.empty())
        return std::unexpected(TranscriptionError{TranscriptionErrorKind::NoApiKey, ""});
    (void)emit_streaming_status(app, {"connecting", std::nullopt});

    auto endpoint = live_endpoint(deepgram_base_url());
    if (!endpoint)
        return std::unexpected(websocket_error("Failed to build request: " + endpoint.error()));
    std::string authorization = "Token " + stream.api_key;
    if (auto valid = check_header_value(authorization); !valid)
        return std::unexpected(websocket_error("Invalid API key: " + valid.error()));
    if (app.runtime == nullptr)
        return std::unexpected(websocket_error("Connection failed: IO error: no async runtime"));

    auto tls = tls_context();
    if (!tls)
        return std::unexpected(websocket_error("Connection failed: TLS error: " + tls.error()));
    auto connection =
        std::make_shared<LiveConnection>(app, std::move(*tls), stream.accumulated_text,
                                         std::move(*endpoint), std::move(authorization));
    if (stream.connection) stream.connection->release();
    stream.connection = connection;
    connection->start();
    return {};
}

std::expected<void, TranscriptionError> await_live_session(DeepgramStream& stream) {
    auto c = stream.connection;
    if (!c) return std::unexpected(websocket_error("Not connected to streaming service"));
    std::unique_lock lock(c->mutex);
    // The opening's own time-out ends the wait; the margin covers a runtime too busy to run it.
    const bool decided = c->changed.wait_for(lock, kLiveConnectTimeout + std::chrono::seconds(5),
                                             [&] { return c->phase != Phase::Connecting; });
    if (!decided)
        return std::unexpected(
            websocket_error("Connection failed: IO error: " + system_text(ETIMEDOUT)));
    if (c->phase == Phase::Failed && c->open_error) return std::unexpected(*c->open_error);
    return {};
}

std::expected<void, TranscriptionError> open_live_session(DeepgramStream& stream, App& app) {
    if (auto begun = begin_live_session(stream, app); !begun) return begun;
    return await_live_session(stream);
}

Status send_audio(const DeepgramStream& stream, std::span<const float> samples) {
    if (!stream.connection) return fail("Not connected to streaming service");
    return queue_audio(*stream.connection, samples);
}

void forward_audio_chunks(DeepgramStream& stream, Receiver<AudioChunk> chunks) {
    std::promise<void> finished;
    stream.forwarder_finished = finished.get_future();
    stream.forwarder = std::thread([connection = stream.connection, chunks = std::move(chunks),
                                    capture_failed = stream.capture_failed,
                                    finished = std::move(finished)]() mutable {
        set_thread_name("live-forwarder");
        // Chunks come every tenth of a second while the microphone works; a quiet channel is
        // where a failed one shows.
        constexpr auto kQuiet = std::chrono::milliseconds(150);
        for (;;) {
            if (auto chunk = chunks.recv_for(kQuiet)) {
                // A failure loses this chunk only; the connection reports its own end.
                if (connection) (void)queue_audio(*connection, *chunk);
                continue;
            }
            if (chunks.senders_gone()) break;
            if (connection && capture_failed && capture_failed->load()) {
                drain_audio(*connection);
                std::this_thread::sleep_for(kLiveFinalResultsWait);
                connection->release();
                while (chunks.recv()) {
                }
                break;
            }
        }
        finished.set_value();
    });
}

std::string disconnect(DeepgramStream& stream) {
    if (stream.forwarder.joinable()) {
        if (stream.forwarder_finished.valid() &&
            stream.forwarder_finished.wait_for(kForwarderWait) == std::future_status::ready) {
            stream.forwarder.join();
        } else {
            stream.forwarder.detach();
        }
    }
    auto c = stream.connection;
    // The audio said while the connection opened goes out before the wait for its results.
    if (c) drain_audio(*c);
    std::this_thread::sleep_for(kLiveFinalResultsWait);
    std::string text;
    {
        std::lock_guard g(stream.accumulated_text->mutex);
        text = stream.accumulated_text->text;
    }
    if (c) c->release();
    return text;
}

void close_live_session(DeepgramStream& stream) {
    if (stream.connection) stream.connection->release();
}

std::size_t open_live_connections() {
    return g_open_connections.load();
}

}  // namespace zonvo
