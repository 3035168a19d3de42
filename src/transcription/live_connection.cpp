/*
 * Opens one TLS WebSocket connection, watches over its life and closes it. Opening is a chain of
 * asynchronous steps on the connection's strand, each starting the next: resolve, TCP connect, TLS
 * handshake, HTTP upgrade. A failed step ends in opening_failed_with, a good upgrade in on_open,
 * which releases the queued audio and starts reading. Callers on other threads share the phase,
 * the queue and the flags under `mutex` and are woken through `changed`; socket and timers are
 * worked on the strand. After start(), a caller either calls end_audio() and then blocks in
 * wait_for_last_results(), or lets go with release().
 */
#include "transcription/live_connection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <system_error>
#include <utility>

#include "transcription/http_status.h"
#include "transcription/streaming_status.h"

namespace zonvo {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Goes up when a TCP connect succeeds and down in close_socket; each connection's `socket_counted`
// keeps the two paired. Atomic because connections on different strands share it.
std::atomic<std::size_t> g_open_connections{0};

enum Stage : int { Resolve, Tcp, Tls, Upgrade };

// A refusal's body is never shown; reading it is only the way past it.
constexpr std::uint64_t kRefusalBodyLimit = 64 * 1024;

std::string system_text(int code) {
    return std::system_category().message(code);
}

// OpenSSL may know no reason text for a code and return null, hence the fallback. With `ssl`
// given, the certificate check's own verdict is appended, since the handshake error alone does not
// say what was wrong with the certificate.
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

// A truncated stream has an error category of its own, so the category test alone would miss it.
bool is_tls_error(const error_code& ec) {
    return ec.category() == net::error::get_ssl_category() ||
           ec == net::ssl::error::stream_truncated;
}

// Resolving gave no address: whether the name is unknown, has no address or the resolver could
// not be asked, the user reads the same thing.
bool is_resolution_failure(const error_code& ec) {
    return ec.category() == net::error::get_netdb_category() ||
           ec.category() == net::error::get_addrinfo_category();
}

// The text after "Connection failed: ".
std::string opening_error_text(const error_code& ec, int stage, SSL* ssl) {
    // Gives the same words on_resolved uses for an empty result. Resolve is the one stage that
    // changes the text; a later error is told by its category.
    if (stage == Resolve && is_resolution_failure(ec))
        return "IO error: could not resolve to any address";
    // Compares categories, not codes, so any HTTP parsing error lands here: a connection ended
    // before the answer, a malformed header, a body over the limit.
    if (ec.category() == http::make_error_code(http::error::end_of_stream).category())
        return "HTTP format error: " + ec.message();
    if (is_tls_error(ec)) return "TLS error: " + tls_text(ec, ssl);
    return "IO error: " + ec.message();
}

// The rule of RFC 6455 that the answer to the opening request breaks, if any.
std::optional<std::string> broken_upgrade_rule(const http::response<http::string_body>& answer,
                                               const std::string& key) {
    // Beast writes the version as major times ten plus minor, so 11 is HTTP/1.1.
    if (answer.version() != 11) return "the answer is not HTTP/1.1";
    auto upgrade = answer.find(http::field::upgrade);
    if (upgrade == answer.end() || !beast::iequals(upgrade->value(), "websocket"))
        return "the answer does not upgrade to websocket";
    // Connection is a list of tokens: "keep-alive, Upgrade" is valid too, so the token is searched
    // for instead of comparing the whole value.
    auto connection = answer.find(http::field::connection);
    if (connection == answer.end() || !http::token_list(connection->value()).exists("upgrade"))
        return "the answer's Connection header lacks \"Upgrade\"";
    auto accept = answer.find(http::field::sec_websocket_accept);
    if (accept == answer.end()) return "the answer has no Sec-WebSocket-Accept";
    if (accept->value() != ws_expected_accept(key))
        return "the answer's Sec-WebSocket-Accept does not match the key";
    // The request in on_tls offers neither extensions nor subprotocols, so an answer naming one
    // has agreed to something that was not proposed.
    if (answer.find(http::field::sec_websocket_extensions) != answer.end())
        return "the answer agrees to an extension nobody asked for";
    if (answer.find(http::field::sec_websocket_protocol) != answer.end())
        return "the answer agrees to a subprotocol nobody asked for";
    return std::nullopt;
}

bool is_ip_address(const std::string& host) {
    error_code ec;
    (void)net::ip::make_address(host, ec);
    return !ec;
}

}  // namespace

// The kind is WebSocketError whatever happened; `cause` carries the finer reason, and nullopt
// means there is none to tell.
TranscriptionError websocket_error(std::string detail,
                                   std::optional<TranscriptionErrorKind> cause) {
    return TranscriptionError{TranscriptionErrorKind::WebSocketError, std::move(detail), cause};
}

// The first test must stay ahead of is_tls_error, which also matches stream_truncated and would
// word a dropped connection as a TLS fault.
std::string live_transport_error_text(const error_code& ec) {
    if (ec == net::error::eof || ec == net::ssl::error::stream_truncated ||
        ec == net::error::connection_reset || ec == net::error::broken_pipe)
        return "WebSocket protocol error: Connection reset without closing handshake";
    if (is_tls_error(ec)) return "TLS error: " + tls_text(ec, nullptr);
    return "IO error: " + ec.message();
}

// Resolver, stream and timers all run on one strand, so their handlers never overlap and flags
// used only there, such as `timed_out`, need no lock. The App is kept by address and must outlive
// the connection.
LiveConnection::LiveConnection(App& a, ssl::context context, std::shared_ptr<AccumulatedText> t,
                               LiveEndpoint e, std::string auth)
    : app(&a),
      strand(net::make_strand(a.runtime->network())),
      tls(std::move(context)),
      resolver(strand),
      stream(strand, tls),
      open_timer(strand),
      drain_timer(strand),
      close_timer(strand),
      transcript_timer(strand),
      text(std::move(t)),
      endpoint(std::move(e)),
      authorization(std::move(auth)) {}

// Pending handlers hold a shared pointer to the connection, so this runs only once none is left.
LiveConnection::~LiveConnection() {
    close_socket();
}

// ---- opening ----

void LiveConnection::start() {
    // shared_from_this needs the connection to be owned by a shared_ptr already.
    net::dispatch(strand, [self = shared_from_this()] {
        // One timer covers all the opening steps together; it is not restarted between them.
        self->open_timer.expires_after(kLiveConnectTimeout);
        self->open_timer.async_wait([self](error_code ec) {
            if (!ec) self->abandon_opening(true);
        });
        self->resolver.async_resolve(self->endpoint.host, std::to_string(self->endpoint.port),
                                     [self](error_code ec, tcp::resolver::results_type results) {
                                         self->on_resolved(ec, std::move(results));
                                     });
    });
}

// Time-out or cancellation: the pending step fails and reports it.
void LiveConnection::abandon_opening(bool because_of_time) {
    // The timer's handler may already be queued when on_open cancels it, and release() also comes
    // here with an open connection; in both cases nothing must be torn down.
    if (current_phase() != LivePhase::Connecting) return;
    (because_of_time ? timed_out : cancelled) = true;
    // The cancel stops a pending resolve, the close a pending connect, handshake or upgrade.
    // Either comes back with a mere abort code, which opening_failed replaces according to the
    // flag just set.
    resolver.cancel();
    close_socket();
}

void LiveConnection::on_resolved(error_code ec, tcp::resolver::results_type results) {
    if (ec) return opening_failed(ec, Resolve);
    if (results.empty())
        return opening_failed_with("IO error: could not resolve to any address",
                                   TranscriptionErrorKind::NetworkError);
    // Tries the resolved addresses in turn until one accepts; the error is reported only when none
    // did.
    net::async_connect(
        stream.next_layer(), results,
        [self = shared_from_this()](error_code e, const tcp::endpoint&) { self->on_connected(e); });
}

void LiveConnection::on_connected(error_code ec) {
    if (!ec && !socket_counted) {
        socket_counted = true;
        g_open_connections.fetch_add(1);
    }
    if (ec) return opening_failed(ec, Tcp);
    // Names the host in the TLS greeting so that a server with several certificates can choose.
    // That field may hold DNS names only, so an IP address is left out.
    if (!is_ip_address(endpoint.host) &&
        SSL_set_tlsext_host_name(stream.native_handle(), endpoint.host.c_str()) != 1) {
        return opening_failed_with("TLS error: cannot set the server name", std::nullopt);
    }
    // verify_peer checks the certificate chain, the callback that the certificate belongs to this
    // host. Both are needed, and both must be set before the handshake begins.
    stream.set_verify_mode(ssl::verify_peer);
    stream.set_verify_callback(ssl::host_name_verification(endpoint.host));
    stream.async_handshake(ssl::stream_base::client,
                           [self = shared_from_this()](error_code e) { self->on_tls(e); });
}

void LiveConnection::on_tls(error_code ec) {
    if (ec) return opening_failed(ec, Tls);
    // Kept as a member because on_response computes the expected accept value from it.
    handshake_key = ws_handshake_key();
    request = {http::verb::get, std::string(kLiveListenTarget), 11};
    request.set(http::field::host, endpoint.host_header);
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::connection, "Upgrade");
    request.set(http::field::sec_websocket_key, handshake_key);
    request.set(http::field::sec_websocket_version, "13");
    request.set(http::field::authorization, authorization);
    http::async_write(stream, request, [self = shared_from_this()](error_code e, std::size_t) {
        self->on_request_written(e);
    });
}

void LiveConnection::on_request_written(error_code ec) {
    if (ec) return opening_failed(ec, Upgrade);
    // A parser reads one message only, so it is made afresh, and its limit must be set before the
    // read.
    response.emplace();
    response->body_limit(kRefusalBodyLimit);
    // A 101 answer has no body: the parser stops after its header, and whatever the service sent
    // behind it stays in the buffer as the first bytes of the WebSocket stream.
    http::async_read(
        stream, handshake_buffer, *response,
        [self = shared_from_this()](error_code e, std::size_t) { self->on_response(e); });
}

void LiveConnection::on_response(error_code ec) {
    if (ec) return opening_failed(ec, Upgrade);
    // The status comes first, as a refusal need not keep the upgrade rules. A 503 ends as
    // "Connection failed: HTTP error: 503 Service Unavailable", with the kind
    // transcription_refusal gives that status.
    const auto& answer = response->get();
    // The service's refusals read as the batch clients read the same statuses.
    if (answer.result_int() != 101)
        return opening_failed_with("HTTP error: " + http_status_text(answer.result_int()),
                                   transcription_refusal(answer.result_int(), {}).kind);
    if (auto broken = broken_upgrade_rule(answer, handshake_key))
        return opening_failed_with("WebSocket protocol error: " + *broken,
                                   TranscriptionErrorKind::TranscriptionFailed);
    on_open();
}

void LiveConnection::on_open() {
    open_timer.cancel();
    {
        std::lock_guard g(text->mutex);
        text->text.clear();
    }
    // Before anything of the receive loop, and before the start command replies.
    (void)emit_streaming_status(*app, {"connected", std::nullopt});
    // Copied out before the buffer is emptied; these bytes would otherwise be lost to the
    // WebSocket stream.
    std::string early(static_cast<const char*>(handshake_buffer.data().data()),
                      handshake_buffer.size());
    handshake_buffer.consume(handshake_buffer.size());
    response.reset();
    {
        std::lock_guard g(mutex);
        // Must precede kick_locked, which does nothing outside Open. The audio queued while
        // connecting starts to flow here.
        phase = LivePhase::Open;
        open_at = Clock::now();
        kick_locked();
    }
    changed.notify_all();
    // The audio may have ended while still connecting; the call made by end_audio then found the
    // phase wrong and set nothing.
    set_deadlines();
    if (!early.empty()) take_bytes(early);
    // Handling the early bytes may have ended the phase, so it is read again before a read is
    // started.
    if (current_phase() == LivePhase::Open) read_next();
}

// Whatever kept the connection from opening, short of a refusal, is no connection to the user:
// no name, no route, no TLS, no answer in time.
void LiveConnection::opening_failed(error_code ec, int stage) {
    constexpr auto kNoConnection = TranscriptionErrorKind::NetworkError;
    if (timed_out) return opening_failed_with("IO error: " + system_text(ETIMEDOUT), kNoConnection);
    // Abandoned by us: the dictation was let go, so nobody is to be told of a cause.
    if (cancelled) return opening_failed_with("IO error: " + system_text(ECANCELED), std::nullopt);
    return opening_failed_with(opening_error_text(ec, stage, stream.native_handle()),
                               kNoConnection);
}

void LiveConnection::opening_failed_with(std::string detail,
                                         std::optional<TranscriptionErrorKind> cause) {
    open_timer.cancel();
    close_socket();
    {
        // The error is stored under the same lock as the phase, so a waiter that sees Failed also
        // finds the reason. Dropping the audio makes queue_audio refuse from now on.
        std::lock_guard g(mutex);
        phase = LivePhase::Failed;
        open_error = websocket_error("Connection failed: " + detail, cause);
        drop_audio_locked();
    }
    changed.notify_all();
}

// ---- the end ----

void LiveConnection::end_audio() {
    {
        // May be called repeatedly and from any thread. The kick matters even with an empty queue,
        // because the sender then writes the close message.
        std::lock_guard g(mutex);
        if (audio_ended) return;
        audio_ended = true;
        kick_locked();
    }
    net::dispatch(strand, [self = shared_from_this()] { self->set_deadlines(); });
}

// Does not block. An open connection is ended by the first call in the usual way; one still
// connecting is abandoned by the second.
void LiveConnection::release() {
    end_audio();
    net::dispatch(strand, [self = shared_from_this()] { self->abandon_opening(false); });
}

void LiveConnection::set_deadlines() {
    if (deadlines_set) return;
    {
        std::lock_guard g(mutex);
        // Needs both an open connection and ended audio. These come in either order, so on_open
        // and end_audio both call here and the later one arms the timers.
        if (phase != LivePhase::Open || !audio_ended) return;
    }
    deadlines_set = true;
    // Both timers start at the same moment. This one cuts only if the close message has not gone
    // out, meaning the queued audio is stuck; the other cuts whatever the state, if the socket is
    // still open.
    drain_timer.expires_after(kLiveDrainLimit);
    drain_timer.async_wait([self = shared_from_this()](error_code ec) {
        if (ec) return;
        bool stalled = false;
        {
            std::lock_guard g(self->mutex);
            stalled = !self->close_sent && self->phase == LivePhase::Open;
        }
        if (stalled) self->cut();
    });
    close_timer.expires_after(kLiveCloseTimeout);
    close_timer.async_wait([self = shared_from_this()](error_code ec) {
        if (!ec) self->cut();
    });
}

void LiveConnection::cut() {
    if (!stream.next_layer().is_open()) return;
    // Tells send_failed that a write failing from here on is our own doing, so it is not recorded
    // as the send error.
    cut_by_us = true;
    {
        std::lock_guard g(mutex);
        drop_audio_locked();
    }
    close_socket();
    // The pending read ends with the socket and says so; the waiters need not wait for it.
    set_phase(LivePhase::Ended);
}

void LiveConnection::finish_closing() {
    if (!stream.next_layer().is_open()) return;
    // The outcome of the TLS shutdown is ignored: the socket is closed either way.
    stream.async_shutdown([self = shared_from_this()](error_code) { self->close_socket(); });
}

// Can be called repeatedly: the two checks let the socket be closed and the count lowered once per
// connect. Cancelling the timers also releases the shared pointers their handlers hold.
void LiveConnection::close_socket() {
    error_code ignored;
    auto& socket = stream.next_layer();
    if (socket.is_open()) socket.close(ignored);
    if (socket_counted) {
        socket_counted = false;
        g_open_connections.fetch_sub(1);
    }
    drain_timer.cancel();
    close_timer.cancel();
}

void LiveConnection::set_phase(LivePhase next) {
    {
        std::lock_guard g(mutex);
        // Once the phase has left Connecting and Open it stays: after cut() has set Ended, the
        // failing read cannot replace it.
        if (phase == LivePhase::Connecting || phase == LivePhase::Open) phase = next;
    }
    changed.notify_all();
}

LivePhase LiveConnection::current_phase() {
    std::lock_guard g(mutex);
    return phase;
}

// Blocks the caller, so it must not run on the strand, whose handlers bring about the changes
// awaited. Call end_audio first, or no close message is sent and the second wait runs to its
// limit. A failed opening passes all waits at once.
void wait_for_last_results(LiveConnection& c) {
    std::unique_lock lock(c.mutex);
    // Each wait below is bounded on the strand (the opening's time-out, the drain limit, the
    // close time-out); the margins only cover a runtime too busy to run those in time.
    c.changed.wait_for(lock, kLiveConnectTimeout + std::chrono::seconds(5),
                       [&] { return c.phase != LivePhase::Connecting; });
    c.changed.wait_for(lock, kLiveCloseTimeout + std::chrono::seconds(5),
                       [&] { return c.phase != LivePhase::Open || c.close_sent; });
    if (c.phase == LivePhase::Open && c.close_sent) {
        // Counted from when the close message was sent, not from now, so time already spent is not
        // granted again.
        c.changed.wait_until(lock, c.close_sent_at + kLiveFinalResultsWait,
                             [&] { return c.phase != LivePhase::Open; });
    }
}

// Includes connections still in their TLS handshake or upgrade, as counting starts at the TCP
// connect.
std::size_t open_live_connections() {
    return g_open_connections.load();
}

}  // namespace zonvo
