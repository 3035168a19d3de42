/*
 * Runs an HTTPS server on loopback that gives each accepted connection its own thread. Such a
 * thread reads requests one after another, stores each one, asks the current handler for a reply
 * and carries that reply out, whether it is a full answer or a scripted failure. One mutex guards
 * what the threads share: the handler, the records, the open sockets and the thread list. An
 * atomic flag ends the loops. Shutdown has a fixed order: acceptor first, then the sockets, then
 * the connection threads.
 */
#include "fake_https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <csignal>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace zonvo::testing {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale. The length check also
// keeps b[i] in range.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The result points into the caller's storage and must not outlive it. Input of blanks alone gives
// an empty view.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

// Returns a copy of the value. A header that is present but empty gives an empty string, a missing
// one nullopt.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (iequals(n, name)) return v;
    }
    return std::nullopt;
}

FakeReply FakeReply::json(int status, std::string body) {
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    r.headers = {{"Content-Type", "application/json"}};
    return r;
}

FakeReply FakeReply::text(int status, std::string body) {
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    r.headers = {{"Content-Type", "text/plain"}};
    return r;
}

FakeReply FakeReply::reset() {
    FakeReply r;
    r.kind = Kind::Reset;
    return r;
}

FakeReply FakeReply::hang(std::chrono::milliseconds how_long) {
    FakeReply r;
    r.kind = Kind::Hang;
    r.stall = how_long;
    return r;
}

FakeReply FakeReply::slow_body(int status, std::string first_part,
                               std::chrono::milliseconds how_long) {
    // Building on json() gives the partial answer a JSON content type and the status line of a
    // normal reply.
    FakeReply r = json(status, std::move(first_part));
    r.kind = Kind::SlowBody;
    r.stall = how_long;
    return r;
}

FakeReply FakeReply::streamed(
    int status, std::vector<std::pair<std::string, std::string>> headers,
    std::function<void(const std::function<bool(std::string_view)>&)> stream) {
    FakeReply r;
    r.kind = Kind::Stream;
    r.status = status;
    r.headers = std::move(headers);
    r.stream = std::move(stream);
    return r;
}

FakeHandler scripted(std::vector<FakeReply> replies) {
    // With an empty list, replies.size() - 1 below would wrap round to a huge index.
    if (replies.empty()) throw std::invalid_argument("a script needs at least one reply");
    // Shared, because serve() copies the handler for each request and all copies must advance the
    // same counter. A mutex cannot be copied either, which std::function asks of its target.
    auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
    return [state, replies = std::move(replies)](const RecordedRequest&) {
        std::lock_guard g(state->first);
        // With two replies the index runs 0, 1, 1, 1 and so on.
        std::size_t i = std::min(state->second++, replies.size() - 1);
        return replies[i];
    };
}

FakeHandler routed(std::vector<std::pair<std::string, FakeHandler>> routes) {
    return [routes = std::move(routes)](const RecordedRequest& request) {
        std::string_view path = request.target;
        // "/v1/a?x=1" is compared as "/v1/a". Without a '?' find() gives npos and substr() keeps
        // the whole target. The comparison is exact, and the first matching route wins.
        path = path.substr(0, path.find('?'));
        for (const auto& [route, handler] : routes) {
            if (path == route) return handler(request);
        }
        return FakeReply::text(404, "no such path on the fake: " + request.target);
    };
}

struct FakeHttpsServer::Impl {
    SSL_CTX* ctx = nullptr;
    int listen_fd = -1;
    std::uint16_t port = 0;
    // Atomic because the acceptor and the connection threads read it without taking the mutex.
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    // Guards the members below. It is mutable so that const accessors can lock it.
    mutable std::mutex mutex;
    FakeHandler handler;
    std::vector<RecordedRequest> requests;
    std::size_t connections = 0;
    // Sockets still being served. The destructor shuts these down to wake their threads.
    std::set<int> open_fds;
    // A finished thread stays in this list until the destructor joins it.
    std::vector<std::thread> workers;

    // Sleeps in small steps so that stopping the server never waits out a long stall.
    void pause(std::chrono::milliseconds how_long) {
        auto end = std::chrono::steady_clock::now() + how_long;
        while (!stopping && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void accept_loop() {
        while (!stopping) {
            pollfd p{listen_fd, POLLIN, 0};
            // The 20 ms limit brings the loop back to look at `stopping` even when no client
            // connects.
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept(listen_fd, nullptr, nullptr);
            if (fd < 0) continue;
            std::lock_guard g(mutex);
            std::size_t number = ++connections;
            // The socket is registered before its thread starts, under the lock serve() takes to
            // remove it, so the removal cannot come first.
            open_fds.insert(fd);
            workers.emplace_back([this, fd, number] { serve(fd, number); });
        }
    }

    static bool write_all(SSL* ssl, std::string_view data) {
        // SSL_write may take only part of the data, so the loop sends the rest. Empty data counts
        // as success.
        while (!data.empty()) {
            int n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads one request; false when the connection ended first.
    bool read_request(SSL* ssl, std::string& buffer, RecordedRequest& out) {
        char chunk[16384];
        std::size_t end;
        // `buffer` lives across calls and may already hold the next request. Searching it from the
        // start each time also finds a blank line that was split between two reads.
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            int n = SSL_read(ssl, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        out.received_at = std::chrono::steady_clock::now();
        out.head = buffer.substr(0, end);
        buffer.erase(0, end + 4);

        std::string_view head = out.head;
        std::size_t line_end = head.find("\r\n");
        std::string_view request_line = head.substr(0, line_end);
        // For "GET /a?b=1 HTTP/1.1" the blanks are at 3 and 10, so the target is the 6 characters
        // from position 4.
        auto first_blank = request_line.find(' ');
        auto second_blank = request_line.find(' ', first_blank + 1);
        out.method = std::string(request_line.substr(0, first_blank));
        out.target =
            std::string(request_line.substr(first_blank + 1, second_blank - first_blank - 1));
        std::size_t length = 0;
        // The last header line has no line end, because the head was cut before the blank line.
        // Its search gives npos, the line runs to the end of the head, and the loop stops.
        while (line_end != std::string_view::npos) {
            std::size_t start = line_end + 2;
            line_end = head.find("\r\n", start);
            std::string_view line = head.substr(
                start, line_end == std::string_view::npos ? line_end : line_end - start);
            auto colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            std::string name(line.substr(0, colon));
            std::string value(trimmed(line.substr(colon + 1)));
            // from_chars does not skip blanks, hence the trimmed value. If it finds no number,
            // `length` stays 0 and the body is taken as empty.
            if (iequals(name, "content-length"))
                std::from_chars(value.data(), value.data() + value.size(), length);
            out.headers.emplace_back(std::move(name), std::move(value));
        }
        // Part or all of the body may have arrived together with the head, so only the missing
        // bytes are read.
        while (buffer.size() < length) {
            int n = SSL_read(ssl, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        out.body = buffer.substr(0, length);
        // Whatever follows the body belongs to the next request on this connection.
        buffer.erase(0, length);
        return true;
    }

    // The length is a parameter of its own so that a SlowBody reply can announce more than it
    // sends.
    static std::string response_head(const FakeReply& reply, std::size_t content_length) {
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Fake\r\n";
        for (const auto& [n, v] : reply.headers) head += n + ": " + v + "\r\n";
        head += "Content-Length: " + std::to_string(content_length) + "\r\n\r\n";
        return head;
    }

    // Owns the socket and its TLS state from handshake to close. Every way out of the loop leads
    // to the cleanup at the end, and so does a failed handshake, which records no request.
    void serve(int fd, std::size_t number) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        bool reset = false;
        if (SSL_accept(ssl) == 1) {
            std::string buffer;
            while (!stopping) {
                RecordedRequest request;
                if (!read_request(ssl, buffer, request)) break;
                request.connection = number;
                FakeHandler h;
                {
                    std::lock_guard g(mutex);
                    // Recorded before the handler runs, so a test can see a request whose reply is
                    // still held back.
                    requests.push_back(request);
                    h = handler;
                }
                // Called on a copy and without the lock, so a slow handler does not hold up other
                // connections and may itself call requests() or set_handler().
                FakeReply reply = h(request);
                if (reply.kind == FakeReply::Kind::Reset) {
                    reset = true;
                    break;
                }
                if (reply.kind == FakeReply::Kind::Hang) {
                    pause(reply.stall);
                    break;
                }
                // A 10-byte body is announced as 36 bytes. The added 16 keeps the announced length
                // above the real one even for an empty body.
                if (reply.kind == FakeReply::Kind::SlowBody) {
                    // Announce more than is sent, so the client waits for the rest.
                    write_all(ssl, response_head(reply, reply.body.size() * 2 + 16) + reply.body);
                    pause(reply.stall);
                    break;
                }
                if (reply.kind == FakeReply::Kind::Stream) {
                    // Built here because response_head() would add a Content-Length. The client
                    // learns the end of the body from the connection closing, hence the break
                    // below.
                    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Fake\r\n";
                    for (const auto& [n, v] : reply.headers) head += n + ": " + v + "\r\n";
                    if (write_all(ssl, head + "\r\n") && reply.stream) {
                        reply.stream(
                            [ssl](std::string_view bytes) { return write_all(ssl, bytes); });
                    }
                    break;
                }
                // After a complete answer the loop goes on to the next request on the same
                // connection.
                if (!write_all(ssl, response_head(reply, reply.body.size()) + reply.body)) break;
            }
        }
        ERR_clear_error();
        {
            std::lock_guard g(mutex);
            // Removed before close(), since the system may give the same number to a new socket,
            // which the destructor would then shut down by mistake.
            open_fds.erase(fd);
        }
        if (reset) {
            // A zero linger time makes close() send a reset instead of an orderly end.
            linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        } else {
            // Tells the client that the TLS stream ends here. The reset path skips it, as that
            // connection must break off without notice.
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(fd);
    }
};

FakeHttpsServer::FakeHttpsServer(const TlsFiles& tls, FakeHandler handler)
    : impl_(std::make_unique<Impl>()) {
    // Writing to a connection the client has closed would otherwise end the whole test process.
    // Ignored, the signal becomes a write error and write_all() returns false. The setting holds
    // for the process.
    std::signal(SIGPIPE, SIG_IGN);
    impl_->handler = std::move(handler);
    impl_->ctx = SSL_CTX_new(TLS_server_method());
    if (impl_->ctx == nullptr ||
        SSL_CTX_use_certificate_chain_file(impl_->ctx, tls.server_cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl_->ctx, tls.server_key.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("fake server: cannot load its certificate");
    }
    impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname() reads back below.
    addr.sin_port = 0;
    if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl_->listen_fd, 64) != 0) {
        throw std::runtime_error("fake server: cannot listen on 127.0.0.1");
    }
    socklen_t len = sizeof addr;
    ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    impl_->port = ntohs(addr.sin_port);
    // Started last: the thread uses the context, the socket and the handler without further
    // checks.
    impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

FakeHttpsServer::~FakeHttpsServer() {
    impl_->stopping = true;
    // Once the acceptor is gone, no new socket or thread can be added to the lists taken below.
    impl_->acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard g(impl_->mutex);
        // Wakes workers blocked reading from a client that keeps its connection open.
        for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
        // Moved out so that the joins run without the mutex. Each thread needs it to remove its
        // socket, and joining under the lock would deadlock. The joins also wait for a running
        // handler or stream callback, so those must return by themselves.
        workers = std::move(impl_->workers);
    }
    for (auto& w : workers) w.join();
    ::close(impl_->listen_fd);
    SSL_CTX_free(impl_->ctx);
}

std::uint16_t FakeHttpsServer::port() const {
    // Needs no lock, as the port is set before the first thread starts and does not change
    // afterwards.
    return impl_->port;
}

std::string FakeHttpsServer::base_url() const {
    return "https://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<RecordedRequest> FakeHttpsServer::requests() const {
    std::lock_guard g(impl_->mutex);
    // Returns a copy, which stays valid while connection threads append further requests.
    return impl_->requests;
}

std::size_t FakeHttpsServer::connections() const {
    std::lock_guard g(impl_->mutex);
    return impl_->connections;
}

void FakeHttpsServer::set_handler(FakeHandler handler) {
    std::lock_guard g(impl_->mutex);
    // Takes effect from the next request, on connections already open too. A request being
    // answered keeps the handler it copied.
    impl_->handler = std::move(handler);
}

}  // namespace zonvo::testing
