// The audio sender: one frame at a time from the queue onto the connection, each binary message
// written whole before the next is taken; when the audio has ended and the queue is empty, the
// close message. A ping's answer goes before the audio still queued.
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "transcription/live_connection.h"

namespace zonvo {

namespace net = boost::asio;
using error_code = boost::system::error_code;

namespace {

constexpr std::size_t kBacklogBytes =
    static_cast<std::size_t>(kLiveAudioBacklog.count()) * 16000 * 2;

}  // namespace

Status queue_audio(LiveConnection& c, std::span<const float> samples) {
    std::string bytes = linear16_bytes(samples);
    std::lock_guard g(c.mutex);
    if (c.sender_ended || c.audio_ended) return fail("Audio channel closed");
    if (c.phase == LivePhase::Connecting && c.queued_bytes + bytes.size() > kBacklogBytes)
        return fail("Audio backlog full");
    c.queued_bytes += bytes.size();
    c.queue.push_back(std::move(bytes));
    c.kick_locked();
    return ok();
}

// Starts the sender when it has something to do; mutex held.
void LiveConnection::kick_locked() {
    if (phase != LivePhase::Open || writing || sender_ended) return;
    if (queue.empty() && !pong_owed && !audio_ended) return;
    writing = true;
    net::post(strand, [self = shared_from_this()] { self->write_next(); });
}

void LiveConnection::write_next() {
    std::string frame;
    WsOpcode kind = WsOpcode::Binary;
    {
        std::lock_guard g(mutex);
        if (sender_ended) {
            writing = false;
            changed.notify_all();
            return;
        }
        if (pong_owed) {
            kind = WsOpcode::Pong;
            frame = ws_client_frame(kind, *pong_owed, ws_random_mask());
            pong_owed.reset();
        } else if (!queue.empty()) {
            frame = ws_client_frame(kind, queue.front(), ws_random_mask());
            queued_bytes -= queue.front().size();
            queue.pop_front();
        } else if (audio_ended) {
            // No status code and no reason: the stream is simply over.
            kind = WsOpcode::Close;
            frame = ws_client_frame(kind, {}, ws_random_mask());
            sender_ended = true;
        } else {
            writing = false;
            changed.notify_all();
            return;
        }
    }
    auto data = std::make_shared<std::string>(std::move(frame));
    net::async_write(stream, net::buffer(*data),
                     [self = shared_from_this(), data, kind](error_code ec, std::size_t) {
                         self->on_written(ec, kind);
                     });
}

void LiveConnection::on_written(error_code ec, WsOpcode kind) {
    if (ec) return send_failed(ec);
    if (kind != WsOpcode::Close) return write_next();
    bool service_closed = false;
    {
        std::lock_guard g(mutex);
        writing = false;
        close_sent = true;
        close_sent_at = Clock::now();
        service_closed = phase != LivePhase::Open;
    }
    changed.notify_all();
    // The service closed first and this was our answer: the closing handshake is complete.
    if (service_closed) finish_closing();
}

// The rest of the queue is dropped; a close message is still tried, then the socket goes. The
// receive loop tells the user, as its read fails too.
void LiveConnection::send_failed(error_code ec) {
    if (!cut_by_us) send_error = ec;
    {
        std::lock_guard g(mutex);
        drop_audio_locked();
    }
    auto finished = [self = shared_from_this()] {
        self->close_socket();
        {
            std::lock_guard g(self->mutex);
            self->writing = false;
        }
        self->changed.notify_all();
    };
    if (!stream.next_layer().is_open()) return finished();
    auto data =
        std::make_shared<std::string>(ws_client_frame(WsOpcode::Close, {}, ws_random_mask()));
    net::async_write(stream, net::buffer(*data),
                     [data, finished](error_code, std::size_t) { finished(); });
}

void LiveConnection::drop_audio_locked() {
    sender_ended = true;
    queue.clear();
    queued_bytes = 0;
    pong_owed.reset();
}

}  // namespace zonvo
