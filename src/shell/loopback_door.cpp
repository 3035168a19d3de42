#include "shell/loopback_door.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "core/logging.h"
#include "core/settings_store.h"
#include "core/thread_name.h"
#include "shell/page_server.h"
#include "shell/single_instance.h"

namespace zonvo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kBodyLimit = 16 * 1024 * 1024;
constexpr std::string_view kTokenParam = "zonvo_token";
constexpr std::string_view kCookie = "zonvo_token";

std::string random_token() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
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

bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The value of one cookie in a Cookie header.
std::string cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        std::size_t semi = header.find(';');
        std::string_view part = header.substr(0, semi);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=') {
            return std::string(part.substr(name.size() + 1));
        }
        if (semi == std::string_view::npos) break;
        header.remove_prefix(semi + 1);
    }
    return {};
}

struct Target {
    std::string path;
    std::string query_without_token;
    std::optional<std::string> token;
};

Target split_target(std::string_view target) {
    Target t;
    std::string_view no_fragment = target.substr(0, target.find('#'));
    std::size_t q = no_fragment.find('?');
    t.path = std::string(no_fragment.substr(0, q));
    if (q == std::string_view::npos) return t;
    std::string_view query = no_fragment.substr(q + 1);
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        if (pair.starts_with(kTokenParam) && pair.size() > kTokenParam.size() && pair[kTokenParam.size()] == '=') {
            t.token = percent_decode(pair.substr(kTokenParam.size() + 1));
        } else if (!pair.empty()) {
            if (!t.query_without_token.empty()) t.query_without_token += '&';
            t.query_without_token += pair;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return t;
}

}  // namespace

bool loopback_door_requested(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a == "--loopback-door") return true;
    }
    const char* env = std::getenv("ZONVO_LOOPBACK_DOOR");
    return env && std::string_view(env) == "1";
}

Result<std::filesystem::path> loopback_token_file(std::string_view app_id) {
    auto dir = runtime_dir();
    if (!dir) return fail(dir.error());
    return *dir / (std::string(app_id) + ".loopback.json");
}

struct LoopbackDoor::Impl {
    BridgeHub& hub;
    MainThreadPoster post_main;
    LoopbackDoorOptions options;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    std::uint16_t port = 0;
    std::map<std::string, std::string> tokens;  // label -> token
    std::filesystem::path token_file;
    // Keeps the door alive for callbacks that arrive after stop() from other threads.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    Impl(BridgeHub& h, MainThreadPoster p, LoopbackDoorOptions o)
        : hub(h), post_main(std::move(p)), options(std::move(o)) {}

    std::optional<std::string> label_for(std::string_view token) const {
        std::optional<std::string> found;
        for (const auto& [label, t] : tokens) {
            if (same_secret(t, token)) found = label;
        }
        return found;
    }

    bool host_is_ours(std::string_view host) const {
        std::string p = ":" + std::to_string(port);
        return host == "127.0.0.1" + p || host == "localhost" + p;
    }

    bool origin_is_ours(std::string_view origin) const {
        std::string p = ":" + std::to_string(port);
        return origin == "http://127.0.0.1" + p || origin == "http://localhost" + p;
    }

    void accept();
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(LoopbackDoor::Impl& door, tcp::socket socket) : door_(door), socket_(std::move(socket)) {}
    ~Session() {
        if (attachment_) door_.hub.detach(attachment_);
    }

    void start() { read(); }

    enum class After : std::uint8_t { Nothing, ReadNext, Close };

    // Queues bytes for the client; safe from any thread.
    void push(std::string bytes, After after = After::Nothing) {
        asio::post(door_.io, [self = shared_from_this(), bytes = std::move(bytes), after]() mutable {
            self->queue_.push_back({std::move(bytes), after});
            self->write_next();
        });
    }

private:
    struct Out {
        std::string bytes;
        After after;
    };

    void read() {
        parser_.emplace();
        parser_->body_limit(kBodyLimit);
        http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->shut();
            self->handle(self->parser_->release());
        });
    }

    void shut() {
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        if (attachment_) {
            door_.hub.detach(attachment_);
            attachment_ = 0;
        }
    }

    void write_next() {
        if (writing_ || queue_.empty() || !socket_.is_open()) return;
        writing_ = true;
        asio::async_write(socket_, asio::buffer(queue_.front().bytes),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->writing_ = false;
                              After after = self->queue_.front().after;
                              self->queue_.pop_front();
                              if (ec || after == After::Close) return self->shut();
                              if (after == After::ReadNext) self->read();
                              self->write_next();
                          });
    }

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

    void handle(http::request<http::string_body> req) {
        unsigned version = req.version();
        bool keep_alive = req.keep_alive();
        std::string host(req[http::field::host]);
        // A page of another site reaching us through its own host name (DNS rebinding) is turned away.
        if (!door_.host_is_ours(host)) return respond_text(http::status::forbidden, "Forbidden", version, false);

        Target target = split_target(std::string_view(req.target().data(), req.target().size()));
        if (target.token) {
            auto label = door_.label_for(*target.token);
            if (!label || req.method() != http::verb::get) {
                return respond_text(http::status::forbidden, "Forbidden", version, false);
            }
            http::response<http::string_body> res{http::status::see_other, version};
            std::string location = target.path.empty() ? "/" : target.path;
            if (!target.query_without_token.empty()) location += "?" + target.query_without_token;
            res.set(http::field::location, location);
            res.set(http::field::set_cookie,
                    std::string(kCookie) + "=" + *target.token + "; HttpOnly; SameSite=Strict; Path=/");
            return respond(std::move(res), keep_alive);
        }

        std::string token = std::string(req["X-Zonvo-Token"]);
        if (token.empty()) token = cookie_value(std::string_view(req[http::field::cookie]), kCookie);
        auto label = token.empty() ? std::nullopt : door_.label_for(token);
        if (!label) return respond_text(http::status::forbidden, "Forbidden", version, false);
        PageRef page{*label, Door::Loopback};

        if (target.path == "/__bridge/invoke") {
            if (req.method() != http::verb::post) {
                return respond_text(http::status::method_not_allowed, "Method Not Allowed", version, keep_alive);
            }
            std::string origin(req[http::field::origin]);
            if (!origin.empty() && !door_.origin_is_ours(origin)) {
                return respond_text(http::status::forbidden, "Forbidden", version, false);
            }
            return invoke(page, std::move(req.body()), version, keep_alive);
        }
        if (target.path == "/__bridge/events") {
            if (req.method() != http::verb::get) {
                return respond_text(http::status::method_not_allowed, "Method Not Allowed", version, keep_alive);
            }
            return open_stream(page);
        }
        if (req.method() != http::verb::get) {
            return respond_text(http::status::method_not_allowed, "Method Not Allowed", version, keep_alive);
        }
        PageResponse page_response = serve_page(*door_.options.files, door_.options.policy,
                                                std::string_view(req.target().data(), req.target().size()));
        if (page_response.policy) door_.hub.page_loaded(page);  // a new document for this window
        http::response<http::string_body> res{static_cast<http::status>(page_response.status), version};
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
            if (!*alive) return;
            auto reply = [self, version, keep_alive](std::string message) {
                http::response<http::string_body> res{http::status::ok, version};
                res.set(http::field::content_type, "application/json");
                res.body() = std::move(message);
                self->respond(std::move(res), keep_alive);
            };
            if (!door->hub.invoke(page, body, reply)) {
                self->respond_text(http::status::bad_request, "Bad Request", version, false);
            }
        });
    }

    void open_stream(const PageRef& page) {
        push("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
             "X-Content-Type-Options: nosniff\r\nConnection: keep-alive\r\n\r\n: open\n\n");
        std::weak_ptr<Session> weak = shared_from_this();
        attachment_ = door_.hub.attach(page, [weak](const std::string& message) {
            if (auto self = weak.lock()) self->push("data: " + message + "\n\n");
        });
        // The client never sends on this connection; a read ends when it goes away.
        watch_close();
    }

    void watch_close() {
        socket_.async_read_some(asio::buffer(sink_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->shut();
            self->watch_close();
        });
    }

    LoopbackDoor::Impl& door_;
    tcp::socket socket_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::deque<Out> queue_;
    bool writing_ = false;
    std::uint64_t attachment_ = 0;
    char sink_[512];
};

}  // namespace

void LoopbackDoor::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        // Asio accepts without close-on-exec; no program we start may hold a client's socket.
        if (!ec) (void)::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
        if (!ec) std::make_shared<Session>(*this, std::move(socket))->start();
        accept();
    });
}

LoopbackDoor::LoopbackDoor(BridgeHub& hub, MainThreadPoster post_main, LoopbackDoorOptions options)
    : impl_(std::make_unique<Impl>(hub, std::move(post_main), std::move(options))) {}

LoopbackDoor::~LoopbackDoor() { stop(); }

Status LoopbackDoor::start() {
    if (!impl_->options.files) return fail("Loopback door: no pages to serve");
    beast::error_code ec;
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

    auto file = loopback_token_file(impl_->options.app_id);
    if (!file) return fail(file.error());
    Json doc = Json::object();
    doc["port"] = impl_->port;
    doc["url"] = "http://127.0.0.1:" + std::to_string(impl_->port) + "/";
    doc["tokens"] = Json::object();
    for (const auto& [label, token] : impl_->tokens) doc["tokens"][label] = token;
    if (auto s = write_file_atomically(*file, to_json_text(doc)); !s) return fail("Loopback door: " + s.error());
    impl_->token_file = *file;

    impl_->accept();
    impl_->thread = std::thread([impl = impl_.get()] {
        set_thread_name("loopback-door");
        impl->io.run();
    });
    log_info("zonvo_lib::shell", "Loopback door listening", {log_display("port", impl_->port)});
    return ok();
}

void LoopbackDoor::stop() {
    if (!impl_) return;
    *impl_->alive = false;
    if (impl_->thread.joinable()) {
        asio::post(impl_->io, [impl = impl_.get()] {
            beast::error_code ignored;
            impl->acceptor.close(ignored);
        });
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
