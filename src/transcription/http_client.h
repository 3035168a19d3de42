#pragma once
// The one HTTPS client of the process (libcurl over OpenSSL), built on first use and kept for good,
// so that successive dictations reuse open TLS connections to the same host. Certificates are
// always verified; the only trust that can be added is a further CA bundle (see
// service_endpoints.h).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zonvo {

// One part of a multipart/form-data body. The data is not copied: it must outlive the request.
struct MultipartPart {
    std::string name;
    std::string_view data;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
};

enum class HttpMethod : std::uint8_t { Get, Post };

struct LowSpeedLimit {
    std::uint32_t bytes_per_second = 1024;
    std::chrono::seconds time{30};
};

struct HttpRequest {
    HttpMethod method = HttpMethod::Post;
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string_view body;             // sent as it is, unless `parts` is given; not copied
    std::vector<MultipartPart> parts;  // a multipart/form-data body when not empty
    // Whole request, connecting to the body's last byte; zero: no limit.
    std::chrono::milliseconds timeout{30'000};
    bool follow_redirects = false;  // to HTTPS addresses only
    // When set, a transfer that moves less than this for this long once connected has stalled and
    // fails, however long the whole request may take.
    std::optional<LowSpeedLimit> low_speed;
    // When set, asked about once a second and whenever data moves; answering false stops the
    // transfer at once (the program is quitting).
    std::function<bool()> keep_going;
    // When set, the body is handed over piece by piece instead of being collected; answering false
    // aborts the transfer. `on_headers` sees the final status and the announced length first.
    std::function<bool(long status, std::optional<std::uint64_t> content_length)> on_headers;
    std::function<bool(std::string_view chunk)> on_body;
};

enum class HttpFailureKind : std::uint8_t {
    Timeout,  // the request's time-out (or the connect time-out) ran out before a response
    Connect,  // no connection could be made: refused, unresolvable, TLS handshake or certificate
    Other,    // anything else before a response arrived (reset, protocol error, aborted)
};

// A request that got no response.
struct HttpFailure {
    HttpFailureKind kind = HttpFailureKind::Other;
    std::string description;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    // Set when the status arrived but the body could not be read to its end (reset, time-out).
    std::optional<std::string> body_error;
};

using HttpOutcome = std::expected<HttpResponse, HttpFailure>;

struct HttpClientState;

class HttpClient {
  public:
    explicit HttpClient(std::unique_ptr<HttpClientState> state);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Blocks the calling thread until the response (or failure). Safe from several threads at once.
    HttpOutcome send(const HttpRequest& request);

  private:
    std::unique_ptr<HttpClientState> state_;
};

inline constexpr std::chrono::seconds kConnectTimeout{10};
inline constexpr std::chrono::seconds kIdleConnectionLifetime{300};
inline constexpr std::chrono::seconds kKeepAliveIdle{60};
inline constexpr long kIdleConnectionsKept = 5;

// The shared client, or the text of its failed build ("Failed to initialize network client: ...").
// The first call builds it; every later call gets the same outcome, success or failure.
Result<HttpClient*> http_client();

// A client built as the shared one is; for tests that need a fresh one.
Result<std::unique_ptr<HttpClient>> build_http_client();

// Back-off before an attempt of the retrying clients: none, 500, 1000, 2000 ms, then none.
std::chrono::milliseconds retry_delay_duration(std::uint32_t attempt);
// Sleeps the back-off on the calling thread (the pipeline's own runtime thread).
void retry_delay(std::uint32_t attempt);
inline constexpr std::uint32_t kMaxAttempts = 4;

}  // namespace zonvo
