#pragma once
// A scripted HTTPS/1.1 server on 127.0.0.1 for tests: records every request byte for byte (with
// its arrival time and connection) and answers as the script says, including the ways real
// services fail: error statuses, dropped connections, no answer, a body that stops half-way.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_ca.h"

namespace zonvo::testing {

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string head;    // the request line and header lines, as sent, without the blank line
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;
    std::chrono::steady_clock::time_point received_at;  // when the head had arrived
    std::size_t connection = 0;                         // 1 for the first TCP connection, ...

    // The first header of that name, compared without letter case.
    std::optional<std::string> header(std::string_view name) const;
};

struct FakeReply {
    enum class Kind : std::uint8_t {
        Respond,   // status, headers, body
        Reset,     // drop the connection with a TCP reset, no answer
        Hang,      // answer nothing for `stall`, then drop the connection
        SlowBody,  // status and headers with the full Content-Length, `body` only, then hang
        Stream,    // status and `headers` as given (no Content-Length added), then what `stream`
                   // writes, as it writes it; the connection ends when it returns
    };
    Kind kind = Kind::Respond;
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added
    std::chrono::milliseconds stall{0};
    // Writes raw bytes after the head; answers false once the client has gone.
    std::function<void(const std::function<bool(std::string_view)>& write)> stream;

    static FakeReply json(int status, std::string body);
    static FakeReply text(int status, std::string body);
    static FakeReply reset();
    static FakeReply hang(std::chrono::milliseconds how_long);
    static FakeReply slow_body(int status, std::string first_part,
                               std::chrono::milliseconds how_long);
    static FakeReply streamed(
        int status, std::vector<std::pair<std::string, std::string>> headers,
        std::function<void(const std::function<bool(std::string_view)>&)> stream);
};

using FakeHandler = std::function<FakeReply(const RecordedRequest&)>;

// The replies in order, one per request; the last one repeats.
FakeHandler scripted(std::vector<FakeReply> replies);

// One handler per path (the target without its query); any other path is answered 404.
FakeHandler routed(std::vector<std::pair<std::string, FakeHandler>> routes);

class FakeHttpsServer {
  public:
    // Listens at once on 127.0.0.1 with an ephemeral port.
    FakeHttpsServer(const TlsFiles& tls, FakeHandler handler);
    ~FakeHttpsServer();
    FakeHttpsServer(const FakeHttpsServer&) = delete;
    FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

    std::uint16_t port() const;
    std::string base_url() const;  // "https://127.0.0.1:<port>"
    std::vector<RecordedRequest> requests() const;
    std::size_t connections() const;
    void set_handler(FakeHandler handler);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zonvo::testing
