#include "transcription/live_stream.h"

#include <boost/asio/ssl/context.hpp>
#include <cerrno>
#include <future>
#include <optional>
#include <system_error>
#include <utility>

#include "core/thread_name.h"
#include "transcription/live_connection.h"
#include "transcription/live_wire.h"
#include "transcription/service_endpoints.h"
#include "transcription/streaming_status.h"

namespace zonvo {

namespace ssl = boost::asio::ssl;
using error_code = boost::system::error_code;

namespace {

// How long `disconnect` waits for the recording's last chunks to reach the connection.
constexpr auto kForwarderWait = std::chrono::seconds(2);

// Certificates are always verified: the system's authorities, and a further bundle when one is
// configured. Made before the stream, whose TLS state copies the verify mode.
Result<ssl::context> tls_context() {
    ssl::context tls{ssl::context::tls_client};
    error_code ec;
    tls.set_default_verify_paths(ec);
    if (ec) return fail("cannot read the system's certificates: " + ec.message());
    if (auto bundle = extra_ca_bundle_path()) {
        tls.load_verify_file(*bundle, ec);
        if (ec) return fail("cannot read CA bundle " + *bundle + ": " + ec.message());
    }
    tls.set_verify_mode(ssl::verify_peer, ec);
    if (ec) return fail(ec.message());
    return tls;
}

std::string copy_text(AccumulatedText& text) {
    std::lock_guard g(text.mutex);
    return text.text;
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
    // The batch clients refuse such a key as an invalid one, before any request.
    if (auto valid = check_header_value(authorization); !valid) {
        return std::unexpected(websocket_error("Invalid API key: " + valid.error(),
                                               TranscriptionErrorKind::AuthenticationFailed));
    }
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
                                             [&] { return c->phase != LivePhase::Connecting; });
    if (!decided) {
        return std::unexpected(websocket_error(
            "Connection failed: IO error: " + std::system_category().message(ETIMEDOUT),
            TranscriptionErrorKind::NetworkError));
    }
    if (c->phase == LivePhase::Failed && c->open_error) return std::unexpected(*c->open_error);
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
                connection->end_audio();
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
    if (!c) {
        std::this_thread::sleep_for(kLiveFinalResultsWait);
        return copy_text(*stream.accumulated_text);
    }
    // The close message goes out first: a service that finalises on it delivers the last words
    // within the wait.
    c->end_audio();
    wait_for_last_results(*c);
    return copy_text(*stream.accumulated_text);
}

std::optional<TranscriptionError> live_stream_lost(const DeepgramStream& stream) {
    if (!stream.connection) return std::nullopt;
    std::lock_guard g(stream.connection->mutex);
    return stream.connection->lost;
}

void close_live_session(DeepgramStream& stream) {
    if (stream.connection) stream.connection->release();
}

}  // namespace zonvo
