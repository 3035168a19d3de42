/*
 * Serves the app's pages and its command bridge over HTTP on a loopback port the system picks.
 * start() listens, makes a token per window label, writes port and tokens to a file and runs the
 * io_context on one thread; stop() ends the thread and removes the file. Each connection is a
 * Session, held alive by its pending handlers: it reads a head, has it judged, answers, and reads
 * the next head once the answer is written. Commands hop to the main thread; replies and events
 * come back through push(), which posts to the door's thread.
 */
#include "shell/loopback_door.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <deque>
#include <limits>
#include <list>
#include <sstream>
#include <thread>

#include "core/logging.h"
#include "core/settings_store.h"
#include "core/thread_name.h"
#include "shell/door_request.h"
#include "shell/page_server.h"
#include "shell/single_instance.h"

namespace zonvo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kCookie = "zonvo_token";
constexpr std::uint32_t kHeadLimit = 16 * 1024;
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

// Makes 64 hex digits from 32 random bytes; the byte 0xA7 becomes "a7".
std::string random_token() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may return fewer bytes than asked for, or -1 when a signal interrupts it, so
        // the loop goes on from what it has.
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

class Session;

}  // namespace

bool loopback_door_requested(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a == "--loopback-door") return true;
    }
    const char* env = std::getenv("ZONVO_LOOPBACK_DOOR");
    // Only the exact value 1 counts; "true" does not switch the door on.
    return env && std::string_view(env) == "1";
}

Result<std::filesystem::path> loopback_token_file(std::string_view app_id) {
    auto dir = runtime_dir();
    if (!dir) return fail(dir.error());
    return *dir / (std::string(app_id) + ".loopback.json");
}

struct LoopbackDoor::Impl {
    // Has to outlive the door: sessions detach from it, even those destroyed together with io.
    BridgeHub& hub;
    MainThreadPoster post_main;
    LoopbackDoorOptions options;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer accept_retry{io};
    std::thread thread;
    std::uint16_t port = 0;
    std::map<std::string, std::string> tokens;  // label -> token
    DoorKeys keys;
    // Empty until the file has been written, which tells stop() whether there is one to remove.
    std::filesystem::path token_file;
    // Keeps the door alive for callbacks that arrive after stop() from other threads.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    // The connections, oldest first; touched on the door's thread only.
    std::list<std::weak_ptr<Session>> sessions;
    bool short_of_descriptors = false;

    Impl(BridgeHub& h, MainThreadPoster p, LoopbackDoorOptions o)
        : hub(h), post_main(std::move(p)), options(std::move(o)) {}

    void accept();
    void admit(tcp::socket socket);
};

namespace {

// One client connection, handling one request at a time. Each asynchronous step captures a shared
// pointer to the session, while the door's list holds a weak one, so a session with no pending
// step and no outstanding command is destroyed and detaches itself.
class Session : public std::enable_shared_from_this<Session> {
public:
  Session(LoopbackDoor::Impl& door, tcp::socket socket)
      : door_(door), limits_(door.options.limits), stream_(std::move(socket)) {}
  ~Session() {
      if (attachment_) door_.hub.detach(attachment_);
    }

    void start() { read_head(limits_.head_timeout); }

    bool open() const { return open_; }
    // Waiting for a request head, and since when: such a connection costs its client nothing
    // and is the first to go when the door is full.
    bool waiting() const { return open_ && waiting_; }
    Clock::time_point waiting_since() const { return waiting_since_; }

    // Ends the connection at once; on the door's thread.
    void shut() {
        if (!open_) return;
        // Cleared first, so that the handlers the closing cancels, and pushes still under way,
        // find the session closed and do nothing more.
        open_ = false;
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
        if (attachment_) {
            door_.hub.detach(attachment_);
            attachment_ = 0;
        }
    }

    enum class After : std::uint8_t { Nothing, ReadNext, Close };

    // Queues bytes for the client; safe from any thread.
    void push(std::string bytes, After after = After::Nothing) {
        // Posting keeps the queue on the door's thread alone, and bytes pushed from one thread
        // keep their order.
        asio::post(door_.io, [self = shared_from_this(), bytes = std::move(bytes),
                              after]() mutable {
            if (!self->open_) return;
            self->queued_bytes_ += bytes.size();
            // A client that does not read its event stream would make us keep every event.
            if (self->streaming_ && self->queued_bytes_ > self->limits_.stream_backlog_limit) {
                log_warn(
                    "zonvo_lib::shell", "Loopback door: dropped an event stream that is not read",
                    {log_display("queued_bytes", static_cast<long long>(self->queued_bytes_))});
                return self->shut();
            }
            self->queue_.push_back({std::move(bytes), after});
            self->write_next();
        });
    }

private:
    struct Out {
        std::string bytes;
        After after;
    };

    void read_head(std::chrono::milliseconds timeout) {
        waiting_ = true;
        waiting_since_ = Clock::now();
        // A parser takes one message only, so each request gets a new one. buffer_ stays, because
        // it may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(kHeadLimit);
        // Judged with the head: a large announced body must get its answer, not a dropped line.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        // A deadline for the whole head, not for each byte: a client that trickles it in is
        // closed just the same.
        stream_.expires_after(timeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    self->waiting_ = false;
                                    // A timeout, a head over the limit and a client that hung up
                                    // all end here, without an answer.
                                    if (ec) return self->shut();
                                    self->handle_head();
                                });
    }

    void write_next() {
        // One write at a time: overlapping writes would mix their bytes. The buffer points into
        // the front entry, so that entry is removed only when the write has completed; push_back
        // on a deque does not move it.
        if (writing_ || queue_.empty() || !open_) return;
        writing_ = true;
        stream_.expires_after(limits_.write_timeout);
        asio::async_write(stream_, asio::buffer(queue_.front().bytes),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->writing_ = false;
                              After after = self->queue_.front().after;
                              self->queued_bytes_ -= self->queue_.front().bytes.size();
                              self->queue_.pop_front();
                              if (ec || after == After::Close) return self->shut();
                              // The next head is read only after the reply is out, so replies keep
                              // the order of the requests.
                              if (after == After::ReadNext)
                                  self->read_head(self->limits_.idle_timeout);
                              self->write_next();
                          });
    }

    // Turns the response into one string, so that replies share the queue with event messages.
    // prepare_payload() sets the length from the body and therefore comes after the body is filled
    // in; the keep-alive header and the step after the write follow the same flag.
    void respond(http::response<http::string_body> res, bool keep_alive) {
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        res.set("Referrer-Policy", "no-referrer");
        res.keep_alive(keep_alive);
        res.prepare_payload();
        std::ostringstream out;
        out << res;
        push(out.str(), keep_alive ? After::ReadNext : After::Close);
    }

    void respond_text(http::status status, std::string text, unsigned version, bool keep_alive) {
        http::response<http::string_body> res{status, version};
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.body() = std::move(text);
        respond(std::move(res), keep_alive);
    }

    // Always closes the connection: the refused request's body may still be on its way and would
    // be read as the next head. The body sent is the reason phrase, such as "Not Found" for 404.
    void refuse(int status, unsigned version) {
        auto code = static_cast<http::status>(status);
        respond_text(code, std::string(http::obsolete_reason(code)), version, false);
    }

    void handle_head() {
        const auto& head = parser_->get();
        unsigned version = head.version();
        DoorVerdict verdict = judge_door_request(head.base(), door_.keys);
        PageRef page{verdict.label, Door::Loopback};
        switch (verdict.action) {
            case DoorAction::Refuse:
                return refuse(verdict.status, version);
            case DoorAction::SetCookie: {
                // 303 makes the browser fetch the location with GET. HttpOnly hides the cookie
                // from page scripts, and SameSite=Strict keeps it off requests that other sites
                // start.
                http::response<http::string_body> res{http::status::see_other, version};
                res.set(http::field::location, verdict.location);
                res.set(http::field::set_cookie, std::string(kCookie) + "=" + verdict.token +
                                                     "; HttpOnly; SameSite=Strict; Path=/");
                return respond(std::move(res), verdict.keep_alive);
            }
            case DoorAction::Invoke:
                return read_body(page, version, verdict.keep_alive);
            case DoorAction::Events:
                return open_stream(page);
            case DoorAction::Page:
                return serve(page, verdict.target, version, verdict.keep_alive);
        }
    }

    void read_body(const PageRef& page, unsigned version, bool keep_alive) {
        // An announced length over the limit was refused with the head; this stops a chunked one.
        parser_->body_limit(limits_.invoke_body_limit);
        stream_.expires_after(limits_.body_timeout);
        // Goes on with the parser and buffer of the head, since part of the body may have arrived
        // with it.
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this(), page, version, keep_alive](
                             beast::error_code ec, std::size_t) {
                             if (ec == http::error::body_limit) return self->refuse(413, version);
                             if (ec) return self->shut();
                             self->invoke(page, std::move(self->parser_->get().body()), version,
                                          keep_alive);
                         });
    }

    void serve(const PageRef& page, const std::string& target, unsigned version, bool keep_alive) {
        PageResponse page_response = serve_page(*door_.options.files, door_.options.policy, target);
        if (page_response.policy) door_.hub.page_loaded(page);  // a new document for this window
        http::response<http::string_body> res{static_cast<http::status>(page_response.status),
                                              version};
        res.set(http::field::content_type, page_response.content_type);
        if (page_response.policy) res.set("Content-Security-Policy", *page_response.policy);
        res.body() = std::move(page_response.body);
        respond(std::move(res), keep_alive);
    }

    void invoke(const PageRef& page, std::string body, unsigned version, bool keep_alive) {
        // The session waits for its one reply; nothing else keeps it alive meanwhile.
        auto self = shared_from_this();
        auto alive = door_.alive;
        auto* door = &door_;
        door_.post_main([self, alive, door, page, body = std::move(body), version, keep_alive] {
            // A task may still be in the main queue after stop(); the flag is shared, so it can be
            // read before the door is touched.
            if (!*alive) return;
            // May be called later and from another thread: it holds the session alive, and
            // respond() reaches the connection only through push().
            auto reply = [self, version, keep_alive](std::string message) {
                http::response<http::string_body> res{http::status::ok, version};
                res.set(http::field::content_type, "application/json");
                res.body() = std::move(message);
                self->respond(std::move(res), keep_alive);
            };
            // On false the hub is taken to have sent no reply, so a 400 goes out and the
            // connection closes.
            if (!door->hub.invoke(page, body, reply)) {
                self->respond_text(http::status::bad_request, "Bad Request", version, false);
            }
        });
    }

    void open_stream(const PageRef& page) {
        streaming_ = true;
        // Written by hand because a stream has no length. The last line is an event-stream
        // comment, which clients ignore. Queued before attach(), so the head goes out ahead of the
        // first event.
        push("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
             "X-Content-Type-Options: nosniff\r\nConnection: keep-alive\r\n\r\n: open\n\n");
        // Weak, because the hub keeps the callback: a shared pointer would keep the session alive
        // for as long as it is attached.
        std::weak_ptr<Session> weak = shared_from_this();
        attachment_ = door_.hub.attach(page, [weak](const std::string& message) {
            // The blank line ends the event; the message itself has to be a single line, as a line
            // break would end its data field.
            if (auto self = weak.lock()) self->push("data: " + message + "\n\n");
        });
        // The client never sends on this connection; a read ends when it goes away. Only the
        // writes have a deadline from here on.
        stream_.expires_never();
        watch_close();
    }

    void watch_close() {
        stream_.async_read_some(asio::buffer(sink_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    // Whatever arrives is thrown away; an error, including the end
                                    // of the stream, closes and detaches the session.
                                    if (ec) return self->shut();
                                    self->watch_close();
                                });
    }

    LoopbackDoor::Impl& door_;
    const LoopbackDoorLimits& limits_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::deque<Out> queue_;
    std::size_t queued_bytes_ = 0;
    bool writing_ = false;
    bool open_ = true;
    bool waiting_ = false;
    bool streaming_ = false;
    Clock::time_point waiting_since_;
    std::uint64_t attachment_ = 0;
    char sink_[512];
};

// Errors that leave the connection waiting in the kernel's queue. no_descriptors is the limit of
// the process; ENFILE, compared by number, is that of the whole system.
bool out_of_descriptors(const beast::error_code& ec) {
    return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
           ec == asio::error::no_memory || ec.value() == ENFILE;
}

}  // namespace

void LoopbackDoor::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        // The acceptor was closed; not calling accept() again ends the chain.
        if (ec == asio::error::operation_aborted) return;
        if (ec && out_of_descriptors(ec)) {
            // The pending connection stays in the queue and would fail again at once: give the
            // process a moment to close something instead of spinning.
            if (!short_of_descriptors) {
                log_warn("zonvo_lib::shell",
                         "Loopback door: out of descriptors, accepting again shortly",
                         {log_display("error", ec.message())});
            }
            short_of_descriptors = true;
            accept_retry.expires_after(kAcceptRetry);
            accept_retry.async_wait([this](beast::error_code wait) {
                if (!wait) accept();
            });
            // The timer continues the chain, so a second accept() must not start here.
            return;
        }
        if (!ec) {
            // Asio accepts without close-on-exec; no program we start may hold a client's socket.
            (void)::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
            short_of_descriptors = false;
            admit(std::move(socket));
        }
        accept();
    });
}

void LoopbackDoor::Impl::admit(tcp::socket socket) {
    std::erase_if(sessions, [](const std::weak_ptr<Session>& w) {
        auto s = w.lock();
        return !s || !s->open();
    });
    if (sessions.size() >= options.limits.max_connections) {
        // Full: the connection that has waited longest for a request makes room; when every one
        // is busy, the newcomer is turned away. Either way the door never holds more
        // descriptors than its limit, whatever a client opens.
        std::shared_ptr<Session> idle;
        for (const auto& w : sessions) {
            auto s = w.lock();
            // With two connections waiting for 3 and 10 seconds, the one with the earlier time
            // stamp, 10 seconds, is picked.
            if (s && s->waiting() && (!idle || s->waiting_since() < idle->waiting_since()))
                idle = s;
        }
        if (!idle) {
            beast::error_code ignored;
            socket.close(ignored);
            return;
        }
        idle->shut();
        sessions.remove_if([&](const std::weak_ptr<Session>& w) { return w.lock() == idle; });
    }
    auto session = std::make_shared<Session>(*this, std::move(socket));
    sessions.push_back(session);
    // From here the pending read owns the session; without it the last shared pointer would go
    // when this function returns.
    session->start();
}

LoopbackDoor::LoopbackDoor(BridgeHub& hub, MainThreadPoster post_main, LoopbackDoorOptions options)
    : impl_(std::make_unique<Impl>(hub, std::move(post_main), std::move(options))) {}

LoopbackDoor::~LoopbackDoor() { stop(); }

Status LoopbackDoor::start() {
    if (!impl_->options.files) return fail("Loopback door: no pages to serve");
    beast::error_code ec;
    // Port 0 lets the system choose a free port, which is read back after listen().
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    // Opened close-on-exec from the start (Asio would not), so that no program we start can
    // accept connections meant for us.
    if (int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); fd >= 0) {
        impl_->acceptor.assign(endpoint.protocol(), fd, ec);
        if (ec) ::close(fd);
    } else {
        ec = beast::error_code(errno, boost::system::system_category());
    }
    if (!ec) impl_->acceptor.bind(endpoint, ec);
    if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("Loopback door: cannot listen on 127.0.0.1: " + ec.message());
    impl_->port = impl_->acceptor.local_endpoint().port();
    for (const auto& label : impl_->options.labels) impl_->tokens[label] = random_token();
    impl_->keys = DoorKeys{impl_->port, impl_->tokens, impl_->options.limits.invoke_body_limit};

    auto file = loopback_token_file(impl_->options.app_id);
    if (!file) return fail(file.error());
    Json doc = Json::object();
    doc["port"] = impl_->port;
    doc["url"] = "http://127.0.0.1:" + std::to_string(impl_->port) + "/";
    doc["tokens"] = Json::object();
    for (const auto& [label, token] : impl_->tokens) doc["tokens"][label] = token;
    // Written once the socket listens, so a client that reads the file can connect; the atomic
    // write means it does not see half a file.
    if (auto s = write_file_atomically(*file, to_json_text(doc)); !s) return fail("Loopback door: " + s.error());
    impl_->token_file = *file;

    // Before the thread starts, since run() returns at once when there is no work.
    impl_->accept();
    impl_->thread = std::thread([impl = impl_.get()] {
        set_thread_name("loopback-door");
        impl->io.run();
    });
    log_info("zonvo_lib::shell", "Loopback door listening", {log_display("port", impl_->port)});
    return ok();
}

// May be called again, as the destructor does: the thread is then no longer joinable and the path
// is empty. Must not run on the door's own thread, which it joins.
void LoopbackDoor::stop() {
    if (!impl_) return;
    *impl_->alive = false;
    if (impl_->thread.joinable()) {
        asio::post(impl_->io, [impl = impl_.get()] {
            beast::error_code ignored;
            impl->acceptor.close(ignored);
        });
        // Makes run() return without waiting for open connections or timers.
        impl_->io.stop();
        impl_->thread.join();
    }
    if (!impl_->token_file.empty()) {
        std::error_code ignored;
        std::filesystem::remove(impl_->token_file, ignored);
        impl_->token_file.clear();
    }
}

std::uint16_t LoopbackDoor::port() const { return impl_->port; }
const std::map<std::string, std::string>& LoopbackDoor::tokens() const { return impl_->tokens; }
const std::filesystem::path& LoopbackDoor::token_file() const { return impl_->token_file; }

}  // namespace zonvo
