/*
 * Runs a TLS WebSocket server on a loopback port inside the test process and plays a script at
 * each client: refuse it, stall, serve it, drop it or stop reading. One thread runs the
 * io_context; accepts, reads, writes and timers run there, and test calls that act on sessions are
 * posted to it. The records, the script and the session lists are shared with the test's threads
 * and guarded by the mutex in Impl. A connection passes through accept, TLS handshake, HTTP
 * request, checks and upgrade. After that it reads one frame at a time and writes what that frame
 * made due before it reads the next.
 */
#include "fake_deepgram_live.h"

#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace zonvo::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = beast::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// Compared as one whole string, so a client that sends the same parameters in another order gets a
// 400.
constexpr std::string_view kListenTarget =
    "/v1/listen?encoding=linear16&sample_rate=16000&channels=1&model=nova-2&language=en"
    "&punctuate=true&smart_format=true&interim_results=true&endpointing=300";

// 16000 samples a second of 2 bytes are 32000 bytes a second, so 32 a millisecond. Script
// durations become byte counts with it.
constexpr std::size_t kBytesPerMs = 32;  // 16 kHz, 16-bit mono

// HTTP header names are case-insensitive. The casts matter because std::tolower is undefined for a
// negative char.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

// With a repeated header the first one received wins.
std::optional<std::string> LiveConnectionRecord::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (same_name(n, name)) return v;
    }
    return std::nullopt;
}

// Joins little-endian byte pairs: 0x34 0x12 gives 4660, and 0xFF 0xFF gives -1. A single byte left
// over at the end is ignored.
std::vector<std::int16_t> LiveConnectionRecord::samples() const {
    std::vector<std::int16_t> out(audio.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto lo = static_cast<unsigned char>(audio[2 * i]);
        const auto hi = static_cast<unsigned char>(audio[2 * i + 1]);
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }
    return out;
}

// The ordered JSON type keeps the keys in the order written here. dump() throws if the transcript
// is not valid UTF-8.
std::string live_result(std::string_view transcript, bool is_final, bool speech_final) {
    nlohmann::ordered_json alternative = {{"transcript", std::string(transcript)},
                                          {"confidence", 0.98},
                                          {"words", nlohmann::ordered_json::array()}};
    nlohmann::ordered_json message = {
        {"type", "Results"},
        {"channel_index", {0, 1}},
        {"duration", 1.0},
        {"start", 0.0},
        {"is_final", is_final},
        {"speech_final", speech_final},
        {"channel", {{"alternatives", nlohmann::ordered_json::array({alternative})}}},
        {"metadata", {{"request_id", "fake-request"}, {"model_uuid", "fake-model"}}},
        {"from_finalize", false}};
    return message.dump();
}

LiveScriptedMessage on_open(std::string text) {
    return {LiveEvent::Opened, 0, std::move(text)};
}

// Due once the connection's binary payload adds up to this length, not after that much time: 250
// ms is 8000 bytes, however fast the client sends them.
LiveScriptedMessage after_audio(std::chrono::milliseconds audio, std::string text) {
    return {LiveEvent::Audio, static_cast<std::size_t>(audio.count()) * kBytesPerMs,
            std::move(text)};
}

// Sent by Session::on_client_close, not by send_due; check_script accepts it only as the last
// message.
LiveScriptedMessage on_close(std::string text) {
    return {LiveEvent::ClientClose, 0, std::move(text)};
}

namespace {

// The close message's answer leaves room for one message before it, so only the last can wait
// for the close.
void check_script(const FakeLiveScript& script) {
    // Written as i + 1 < size() because size() - 1 would wrap around for an empty script.
    for (std::size_t i = 0; i + 1 < script.messages.size(); ++i) {
        if (script.messages[i].event == LiveEvent::ClientClose)
            throw std::invalid_argument("only the last scripted message can answer the close");
    }
}

}  // namespace

struct Session;

struct FakeDeepgramLive::Impl {
    // Declared before the io_context: sessions still pending when it goes update them.
    mutable std::mutex mutex;
    FakeLiveScript script;
    std::vector<LiveConnectionRecord> records;
    // Weak, so that this list keeps no connection alive. Entries of ended sessions stay and are
    // skipped when locking them fails.
    std::vector<std::weak_ptr<Session>> sessions;
    // Sessions that no longer read. With no operation pending nothing else would own them, and
    // their sockets would close.
    std::vector<std::shared_ptr<Session>> deaf;
    std::vector<std::shared_ptr<Session>> held;  // opening requests not yet answered
    // Counts from the TCP accept to the session's destructor, so connections still in the
    // handshake are included.
    std::size_t open = 0;

    ssl::context tls{ssl::context::tls_server};
    net::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;

    void accept();

    // Looks the record up by index each time, since the vector may move its elements when it
    // grows. The change runs under the lock and must not lock the mutex again.
    template <class F>
    void update(std::size_t index, F&& change) {
        std::lock_guard g(mutex);
        change(records[index]);
    }
};

// Owned by the handlers of its pending operations, each holding a shared pointer. When the last
// handler is gone and neither deaf nor held lists it, the session is destroyed and its socket
// closes.
struct Session : std::enable_shared_from_this<Session> {
    Session(FakeDeepgramLive::Impl& i, tcp::socket socket, std::size_t idx, FakeLiveScript s)
        : impl(&i),
          ws(std::move(socket), i.tls),
          delay(ws.get_executor()),
          index(idx),
          script(std::move(s)) {}

    // Locks the mutex, so the last reference to a session must not be released by code that
    // already holds it.
    ~Session() {
        std::lock_guard g(impl->mutex);
        impl->records[index].ended = true;
        --impl->open;
    }

    // Not owning: handlers waiting in Impl's io_context own sessions, so a shared pointer back
    // would form a cycle.
    FakeDeepgramLive::Impl* impl;
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws;
    net::steady_timer delay;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    std::array<char, 512> scratch{};
    // What goes out, one write at a time: text messages, pings and the service's own close.
    struct Outgoing {
        enum class Kind : std::uint8_t { Text, Ping, Close } kind = Kind::Text;
        std::string data;
    };
    // Beast allows one message write at a time, so the rest waits here. The shared pointer keeps
    // the bytes in place until their write completes.
    std::deque<std::shared_ptr<Outgoing>> outbox;
    bool writing = false;
    // True from the upgrade until a close, a failure or a drop. Together with opened_once it tells
    // "not open yet", when messages wait, from "no longer open", when they are discarded.
    bool open_for_messages = false;
    // The client may read the upgrade's answer before the accept's own completion runs here, so a
    // test can ask for messages a moment before the session counts as open: those wait for it.
    bool opened_once = false;
    // A frame has been read and what it made due is still being written: what comes after the
    // frame (the next read, or the drop) waits for that, so the client's next frame, its close
    // above all, always finds the messages owed before it on the wire.
    bool frame_pending = false;
    // Initialised from ws, so it has to stay declared after it.
    net::steady_timer flood_timer{ws.get_executor()};
    std::size_t flood_sent = 0;
    std::size_t audio_bytes = 0;
    // Index of the first script message not yet sent.
    std::size_t next_message = 0;
    std::size_t index;
    // A copy taken at the accept, so set_script affects only connections accepted later.
    FakeLiveScript script;

    // Kept out of the constructor because shared_from_this needs a shared pointer to own the
    // object already. If the handshake fails, the handler lets go of the session and it ends.
    void start() {
        ws.next_layer().async_handshake(ssl::stream_base::server,
                                        [self = shared_from_this()](error_code ec) {
                                            if (!ec) self->read_request();
                                        });
    }

    // Reads the request as plain HTTP from the TLS layer, so it can be recorded and refused before
    // any WebSocket handshake.
    void read_request() {
        http::async_read(ws.next_layer(), buffer, request,
                         [self = shared_from_this()](error_code ec, std::size_t) {
                             if (!ec) self->on_request();
                         });
    }

    void on_request() {
        // Recorded before the checks, so a test can also see requests that are refused.
        impl->update(index, [&](LiveConnectionRecord& r) {
            r.target = std::string(request.target());
            r.request_at = Clock::now();
            for (const auto& field : request)
                r.headers.emplace_back(std::string(field.name_string()),
                                       std::string(field.value()));
        });
        if (std::string_view(request.target().data(), request.target().size()) != kListenTarget)
            return refuse(400);
        if (script.key) {
            auto it = request.find(http::field::authorization);
            if (it == request.end() || it->value() != "Token " + *script.key) return refuse(401);
        }
        // Target and key are checked first: a bad key gets 401 even in Refuse mode with another
        // status.
        switch (script.mode) {
            case FakeLiveScript::Mode::Refuse:
                return refuse(script.refuse_status);
            case FakeLiveScript::Mode::Stall:
                return stall();
            case FakeLiveScript::Mode::Serve:
            case FakeLiveScript::Mode::Drop:
            case FakeLiveScript::Mode::Deaf:
                break;
        }
        // Nothing is pending on the session from here on, so the list is what keeps it alive until
        // open_held.
        if (script.hold_opening) {
            std::lock_guard g(impl->mutex);
            impl->held.push_back(shared_from_this());
            return;
        }
        open_now();
    }

    void open_now() {
        if (script.handshake_delay.count() > 0) {
            delay.expires_after(script.handshake_delay);
            delay.async_wait([self = shared_from_this()](error_code ec) {
                if (!ec) self->accept_upgrade();
            });
            return;
        }
        accept_upgrade();
    }

    void refuse(int status) {
        // Shared with the handler because async_write needs the response to live until it
        // completes.
        auto response = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(status), 11);
        response->set(http::field::content_type, "application/json");
        response->body() =
            R"({"err_code":"INVALID_AUTH","err_msg":"Invalid credentials.","request_id":"fake"})";
        response->keep_alive(false);
        // Sets Content-Length from the body, so it has to follow the body's assignment.
        response->prepare_payload();
        http::async_write(
            ws.next_layer(), *response,
            [self = shared_from_this(), response](error_code, std::size_t) {
                self->ws.next_layer().async_shutdown([self](error_code) { self->close_tcp(); });
            });
    }

    // Takes nothing more and answers nothing; the connection ends when the client lets it go.
    void stall() {
        // The repeated read notices when the client leaves and keeps the session alive until then.
        ws.next_layer().async_read_some(net::buffer(scratch),
                                        [self = shared_from_this()](error_code ec, std::size_t) {
                                            if (!ec) self->stall();
                                        });
    }

    void accept_upgrade() {
        // The callback lives in the stream, which this session owns: no reference to itself.
        ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            // Beast calls this from within a read, before it answers the close, which leaves the
            // moment for a last message.
            if (kind == websocket::frame_type::close) on_client_close();
            if (kind == websocket::frame_type::pong)
                impl->update(index, [&](LiveConnectionRecord& r) {
                    r.pongs.emplace_back(payload.data(), payload.size());
                });
        });
        // A client has to compare this header with a value derived from its own key, so a fixed
        // value makes a checking client reject the upgrade. The decorator must be set before
        // async_accept.
        if (script.wrong_accept) {
            ws.set_option(websocket::stream_base::decorator([](websocket::response_type& r) {
                r.set(http::field::sec_websocket_accept, "AAAAAAAAAAAAAAAAAAAAAAAAAAA=");
            }));
        }
        ws.async_accept(request, [self = shared_from_this()](error_code ec) {
            if (ec) return;
            self->impl->update(self->index, [](LiveConnectionRecord& r) { r.opened = true; });
            self->open_for_messages = true;
            self->opened_once = true;
            self->buffer.consume(self->buffer.size());
            // What the test asked for before now goes first, then what the opening makes due.
            self->flush();
            self->send_due();
            // Opening messages still go out in this mode, but no read is ever started.
            if (self->script.mode == FakeLiveScript::Mode::Deaf) {
                std::lock_guard g(self->impl->mutex);
                self->impl->deaf.push_back(self);
                return;
            }
            // Goes through after_frame rather than straight to a read, so opening messages are
            // written first and a Drop script with zero audio drops at once.
            self->after_frame();
        });
    }

    // The scripted messages whose turn has come, in the script's order.
    void send_due() {
        // Stops at the first message that is not due, even if a later one would be. A message due
        // at 250 ms (8000 bytes) with frames of 3200 bytes goes out after the third frame, at
        // 9600. One waiting for the close is not due here.
        while (next_message < script.messages.size()) {
            const LiveScriptedMessage& m = script.messages[next_message];
            const bool due = (m.event == LiveEvent::Opened && opened_once) ||
                             (m.event == LiveEvent::Audio && audio_bytes >= m.audio_bytes);
            if (!due) return;
            queue(m.text);
            ++next_message;
        }
    }

    // The client ends the stream: a service that finalises then sends its last result before it
    // answers the close. Beast answers once the write holding the stream is through, so there is
    // room for one message; the frames before the close were read only once everything they made
    // due had been written, so nothing else of the script is being written now.
    void on_client_close() {
        // Writes directly instead of through the outbox, as the message has to reach the stream
        // before Beast's answer. If a message of the test is still queued or being written, the
        // scripted one is not sent.
        if (next_message >= script.messages.size() ||
            script.messages[next_message].event != LiveEvent::ClientClose || writing ||
            !outbox.empty())
            return;
        auto message = std::make_shared<std::string>(script.messages[next_message++].text);
        writing = true;
        ws.text(true);
        ws.async_write(net::buffer(*message),
                       [self = shared_from_this(), message](error_code, std::size_t) {
                           self->writing = false;
                       });
    }

    void ping(std::string payload) { send_out(Outgoing::Kind::Ping, std::move(payload)); }
    // Takes its turn in the outbox, so messages queued earlier go out before the close.
    void close_from_here() { send_out(Outgoing::Kind::Close, {}); }

    // The count is a total for the connection: 250 with 100 a tick sends 100, 100 and 50, numbered
    // 1 to 250. flood_sent is not reset, so a later call continues the numbering.
    void flood(std::size_t count, std::size_t per_tick) {
        if (!open_for_messages && opened_once) return;
        // Before the upgrade is done the end equals flood_sent: this tick sends nothing and the
        // timer tries again.
        const std::size_t end = opened_once ? std::min(count, flood_sent + per_tick) : flood_sent;
        while (flood_sent < end) queue(live_result("word " + std::to_string(++flood_sent), false));
        if (flood_sent >= count) return;
        flood_timer.expires_after(std::chrono::milliseconds(10));
        flood_timer.async_wait([self = shared_from_this(), count, per_tick](error_code ec) {
            if (!ec) self->flood(count, per_tick);
        });
    }

    void read_frame() {
        ws.async_read(buffer, [self = shared_from_this()](error_code ec, std::size_t) {
            self->on_frame(ec);
        });
    }

    void on_frame(error_code ec) {
        // Reported once the closing handshake is complete. A close without a status code leaves
        // close_code as it was.
        if (ec == websocket::error::closed) {
            open_for_messages = false;
            const auto code = ws.reason().code;
            impl->update(index, [&](LiveConnectionRecord& r) {
                r.close_received = true;
                if (code != websocket::close_code::none)
                    r.close_code = static_cast<std::uint16_t>(code);
            });
            return;
        }
        // No further read is started, so the session ends when its remaining handlers are done.
        if (ec) {
            open_for_messages = false;
            return;
        }
        if (ws.got_binary()) {
            std::string payload = beast::buffers_to_string(buffer.data());
            audio_bytes += payload.size();
            // Recorded before send_due, so a test that receives a message finds the audio that
            // triggered it in the record.
            impl->update(index, [&](LiveConnectionRecord& r) {
                r.audio += payload;
                r.frame_sizes.push_back(payload.size());
                r.frame_times.push_back(Clock::now());
            });
            send_due();
        } else {
            impl->update(index, [](LiveConnectionRecord& r) { ++r.text_frames; });
        }
        // async_read appends to the buffer; without this the next frame would contain this one's
        // bytes again.
        buffer.consume(buffer.size());
        after_frame();
    }

    // Runs after each frame and after the opening, and again from flush once the outbox has
    // drained if it had to wait.
    void after_frame() {
        if (writing || !outbox.empty()) {
            frame_pending = true;
            return;
        }
        frame_pending = false;
        // With a limit of 100 ms the connection drops at the first frame that brings the total to
        // 3200 bytes or more.
        if (script.mode == FakeLiveScript::Mode::Drop &&
            audio_bytes >=
                static_cast<std::size_t>(script.drop_after_audio.count()) * kBytesPerMs) {
            return drop();
        }
        // Beast answers a close only while a read is running, so not reading leaves the client's
        // close unanswered.
        if (!script.answer_close && audio_bytes > 0) {
            // Deaf from here on, yet the connection stays open until the client drops it.
            std::lock_guard g(impl->mutex);
            impl->deaf.push_back(shared_from_this());
            return;
        }
        read_frame();
    }

    // Gone without a close message or a TLS close: what a network failure looks like.
    void drop() {
        open_for_messages = false;
        // A cancelled wait completes with an error, which makes its handler return and release the
        // session.
        delay.cancel();
        flood_timer.cancel();
        close_tcp();
    }

    void close_tcp() {
        error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
    }

    void queue(std::string text) { send_out(Outgoing::Kind::Text, std::move(text)); }

    // Before the upgrade the item waits in the outbox; after the connection has closed or failed
    // it is silently discarded.
    void send_out(Outgoing::Kind kind, std::string data) {
        if (!open_for_messages && opened_once) return;
        outbox.push_back(std::make_shared<Outgoing>(Outgoing{kind, std::move(data)}));
        flush();
    }

    // Starts at most one write. Its completion calls flush again, which empties the outbox in
    // order.
    void flush() {
        if (writing || outbox.empty() || !open_for_messages) return;
        writing = true;
        auto item = outbox.front();
        outbox.pop_front();
        auto done = [self = shared_from_this(), item](error_code ec, std::size_t = 0) {
            self->writing = false;
            if (item->kind == Outgoing::Kind::Close) {
                // async_close completes without an error once the client's own close has arrived,
                // so that is what close_answered records.
                self->impl->update(self->index,
                                   [&](LiveConnectionRecord& r) { r.close_answered = !ec; });
                return;
            }
            if (ec) {
                self->open_for_messages = false;
                return;
            }
            self->flush();
            // If flush has started another write, that write's completion takes care of the
            // waiting frame.
            if (!self->writing && self->frame_pending) self->after_frame();
        };
        switch (item->kind) {
            case Outgoing::Kind::Text:
                ws.text(true);
                return ws.async_write(net::buffer(item->data), done);
            case Outgoing::Kind::Ping:
                return ws.async_ping(websocket::ping_data(item->data),
                                     [done](error_code ec) { done(ec); });
            case Outgoing::Kind::Close:
                // Cleared before the close starts, since nothing may be sent after a close frame.
                open_for_messages = false;
                return ws.async_close(websocket::close_code::normal,
                                      [done](error_code ec) { done(ec); });
        }
    }
};

// Starts itself again after each connection, so one accept is pending at a time. An error ends the
// loop.
void FakeDeepgramLive::Impl::accept() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        if (ec) return;
        std::size_t index = 0;
        FakeLiveScript current;
        {
            // The record exists before the session, whose updates and destructor use its index.
            // Under the same lock the script is copied and the count raised that ~Session lowers.
            std::lock_guard g(mutex);
            index = records.size();
            records.emplace_back();
            current = script;
            ++open;
        }
        if (current.mode == FakeLiveScript::Mode::Deaf) {
            // Small, so that the client's writes stall after a few kilobytes instead of megabytes.
            error_code ignored;
            socket.set_option(net::socket_base::receive_buffer_size(4096), ignored);
        }
        auto session =
            std::make_shared<Session>(*this, std::move(socket), index, std::move(current));
        {
            std::lock_guard g(mutex);
            sessions.push_back(session);
        }
        session->start();
        accept();
    });
}

FakeDeepgramLive::FakeDeepgramLive(const TlsFiles& tls, FakeLiveScript script)
    : impl_(std::make_shared<Impl>()) {
    // Throws before any socket or thread exists.
    check_script(script);
    impl_->script = std::move(script);
    impl_->tls.use_certificate_chain_file(tls.server_cert.string());
    impl_->tls.use_private_key_file(tls.server_key.string(), ssl::context::pem);
    // Port 0 lets the system choose a free one, so several servers can run side by side; port()
    // reads the choice back.
    tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    // Has to come before the thread starts: io.run() returns at once when there is no work.
    impl_->accept();
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

// Stops and joins first, so no handler runs while the lists are emptied.
FakeDeepgramLive::~FakeDeepgramLive() {
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    // Their sockets belong to the io_context, which must still be there when they go.
    std::vector<std::shared_ptr<Session>> deaf;
    std::vector<std::shared_ptr<Session>> held;
    {
        // Only swapped under the lock; the sessions are released after it, because their
        // destructor locks the same mutex.
        std::lock_guard g(impl_->mutex);
        deaf.swap(impl_->deaf);
        held.swap(impl_->held);
    }
    deaf.clear();
    held.clear();
}

void FakeDeepgramLive::set_script(FakeLiveScript script) {
    check_script(script);
    std::lock_guard g(impl_->mutex);
    impl_->script = std::move(script);
}

std::uint16_t FakeDeepgramLive::port() const {
    return impl_->acceptor.local_endpoint().port();
}

std::string FakeDeepgramLive::base_url() const {
    return "https://127.0.0.1:" + std::to_string(port());
}

namespace {

// Takes strong references under the lock and acts after releasing it, since an action may update a
// record or let a session end, and both lock the mutex. Meant for the io thread, where session
// state lives.
template <class F>
void on_every_session(FakeDeepgramLive::Impl* impl, F&& action) {
    std::vector<std::shared_ptr<Session>> live;
    {
        std::lock_guard g(impl->mutex);
        for (auto& weak : impl->sessions) {
            if (auto s = weak.lock()) live.push_back(std::move(s));
        }
    }
    for (auto& s : live) action(*s);
}

}  // namespace

// Answers the requests held when the posted job runs; requests arriving later are held anew if
// their script says so.
void FakeDeepgramLive::open_held() {
    net::post(impl_->io, [impl = impl_.get()] {
        std::vector<std::shared_ptr<Session>> held;
        {
            std::lock_guard g(impl->mutex);
            held.swap(impl->held);
        }
        for (auto& s : held) s->open_now();
    });
}

// Reaches the sessions alive when the posted job runs. Those still before their upgrade keep the
// text until they open.
void FakeDeepgramLive::send(std::string text) {
    net::post(impl_->io, [impl = impl_.get(), text = std::move(text)] {
        on_every_session(impl, [&](Session& s) { s.queue(text); });
    });
}

// The client's answer shows up in the record's pongs. WebSocket limits a ping's payload to 125
// bytes.
void FakeDeepgramLive::ping(std::string payload) {
    net::post(impl_->io, [impl = impl_.get(), payload = std::move(payload)] {
        on_every_session(impl, [&](Session& s) { s.ping(payload); });
    });
}

void FakeDeepgramLive::close_connections() {
    net::post(impl_->io, [impl = impl_.get()] {
        on_every_session(impl, [](Session& s) { s.close_from_here(); });
    });
}

void FakeDeepgramLive::flood_interims(std::size_t count, std::size_t per_second) {
    // A tick is 10 ms, so 500 a second are 5 a tick. The division rounds down, 250 giving 2 a
    // tick, and rates below 100 are raised to 1 a tick.
    const std::size_t per_tick = std::max<std::size_t>(1, per_second / 100);
    net::post(impl_->io, [impl = impl_.get(), count, per_tick] {
        on_every_session(impl, [&](Session& s) { s.flood(count, per_tick); });
    });
}

// Returns a copy, audio included, so the caller can examine it while the connections go on.
std::vector<LiveConnectionRecord> FakeDeepgramLive::connections() const {
    std::lock_guard g(impl_->mutex);
    return impl_->records;
}

std::size_t FakeDeepgramLive::open_connections() const {
    std::lock_guard g(impl_->mutex);
    return impl_->open;
}

bool FakeDeepgramLive::wait_until(
    const std::function<bool(const std::vector<LiveConnectionRecord>&)>& check,
    std::chrono::milliseconds timeout) const {
    // The check runs at least once, even with a zero timeout, on a copy and without the lock, so
    // it may call this object's other methods.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (check(connections())) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace zonvo::testing
