// The receive loop: the service's messages read until the connection ends. Final results are
// added to the stream's text at once; what the page is shown goes through the transcript gate.
// Reading goes on after our close message, so the results the service sends in answer to it
// still count.
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cstdint>

#include "core/logging.h"
#include "core/unicode.h"
#include "transcription/live_connection.h"
#include "transcription/streaming_status.h"
#include "transcription/streaming_transcript.h"

namespace zonvo {

namespace net = boost::asio;
using error_code = boost::system::error_code;

namespace {

constexpr const char* kLogTarget = "zonvo_lib::transcription::deepgram";

// The connection broke under the dictation: as far as anyone here can tell, the network did it.
TranscriptionError connection_lost(const error_code& ec) {
    return websocket_error(live_transport_error_text(ec), TranscriptionErrorKind::NetworkError);
}

// The service broke off the stream before it had all of the audio: its close message's status
// code and reason say why, when it gives them.
TranscriptionError closed_by_service(std::string_view close_payload) {
    std::string detail = "The service closed the stream";
    if (close_payload.size() >= 2) {
        const auto code = static_cast<unsigned>(static_cast<unsigned char>(close_payload[0]) << 8 |
                                                static_cast<unsigned char>(close_payload[1]));
        detail += " (" + std::to_string(code);
        if (close_payload.size() > 2) detail += " " + sanitize_utf8(close_payload.substr(2));
        detail += ")";
    }
    return {TranscriptionErrorKind::StreamingError, std::move(detail),
            TranscriptionErrorKind::TranscriptionFailed};
}

}  // namespace

void LiveConnection::read_next() {
    stream.async_read_some(net::buffer(read_chunk),
                           [self = shared_from_this()](error_code ec, std::size_t bytes) {
                               self->on_read(ec, bytes);
                           });
}

void LiveConnection::on_read(error_code ec, std::size_t bytes) {
    if (ec) {
        // A close on our side (a cut, the close time-out, a failed send) ends the read as well;
        // only a failed send is news for the user.
        if (cut_by_us || (send_error && ec == net::error::operation_aborted)) {
            if (send_error) return reading_ended(connection_lost(*send_error), false);
            return reading_ended(std::nullopt, false);
        }
        bool closing = false;
        {
            std::lock_guard g(mutex);
            closing = close_sent;
        }
        // After our close message, a service that simply hangs up has nothing more to say.
        if (closing) return reading_ended(std::nullopt, false);
        return reading_ended(connection_lost(ec), false);
    }
    take_bytes(std::string_view(read_chunk.data(), bytes));
    if (current_phase() == LivePhase::Open) read_next();
}

void LiveConnection::take_bytes(std::string_view bytes) {
    std::vector<WsMessage> messages;
    const Status read = reader.feed(bytes, messages);
    for (auto& m : messages) {
        if (current_phase() != LivePhase::Open) return;
        on_message(m);
    }
    if (!read) {
        cut_by_us = true;
        close_socket();
        return reading_ended(websocket_error("WebSocket protocol error: " + read.error(),
                                             TranscriptionErrorKind::TranscriptionFailed),
                             false);
    }
    emit_due_transcripts();
}

void LiveConnection::on_message(WsMessage& message) {
    switch (message.opcode) {
        case WsOpcode::Text: {
            auto segment = read_live_result(message.payload);
            if (!segment) return;
            if (segment->is_final) {
                std::lock_guard g(text->mutex);
                if (!text->text.empty()) text->text += ' ';
                text->text += segment->text;
            }
            gate.add(std::move(*segment));
            return;
        }
        case WsOpcode::Ping: {
            std::lock_guard g(mutex);
            if (!sender_ended) {
                pong_owed = std::move(message.payload);
                kick_locked();
            }
            return;
        }
        case WsOpcode::Close: {
            // The service is done. Our close message answers it, if it has not gone out yet; the
            // socket goes once it has, or at once when no answer can be sent any more.
            bool answered = false;
            bool early = false;
            {
                std::lock_guard g(mutex);
                early = !close_sent;
                queue.clear();
                queued_bytes = 0;
                audio_ended = true;
                answered = close_sent || (sender_ended && !writing);
                if (!answered) kick_locked();
            }
            reading_ended(early ? std::optional(closed_by_service(message.payload)) : std::nullopt,
                          true);
            if (answered) {
                finish_closing();
            } else if (!deadlines_set) {
                deadlines_set = true;
                close_timer.expires_after(kLiveCloseTimeout);
                close_timer.async_wait([self = shared_from_this()](error_code ec) {
                    if (!ec) self->cut();
                });
            }
            return;
        }
        default:
            return;  // binary results and pongs mean nothing here
    }
}

void LiveConnection::reading_ended(std::optional<TranscriptionError> failure, bool service_closed) {
    // The words recognised so far reach the page before the news of the end.
    transcript_timer.cancel();
    transcript_timer_set = false;
    for (auto& event : gate.take_all()) (void)emit_streaming_transcript(*app, std::move(event));
    // Whatever is said from here on is lost until the user stops: the log keeps why.
    if (failure) {
        log_warn(kLogTarget, "Live connection lost during a dictation",
                 {log_text("error", transcription_error_text(*failure))});
    }
    {
        std::lock_guard g(mutex);
        phase = LivePhase::Ended;
        if (!service_closed) drop_audio_locked();
        if (failure) lost = failure;
    }
    changed.notify_all();
    if (service_closed) {
        (void)emit_streaming_status(*app, {"disconnected", std::nullopt});
        return;
    }
    if (failure) (void)emit_streaming_status(*app, streaming_error_status(*failure));
    close_socket();
}

void LiveConnection::emit_due_transcripts() {
    if (current_phase() != LivePhase::Open) return;
    for (auto& event : gate.take_due(Clock::now()))
        (void)emit_streaming_transcript(*app, std::move(event));
    auto due = gate.next_due();
    if (!due || transcript_timer_set) return;
    transcript_timer_set = true;
    transcript_timer.expires_at(*due);
    transcript_timer.async_wait([self = shared_from_this()](error_code ec) {
        if (ec) return;
        self->transcript_timer_set = false;
        self->emit_due_transcripts();
    });
}

}  // namespace zonvo
