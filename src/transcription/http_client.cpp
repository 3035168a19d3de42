/*
 * Carries out HTTPS requests with libcurl. The first call of http_client builds one shared
 * HttpClient; its send borrows an idle handle or makes one, sets the options anew, runs the
 * transfer on the calling thread and gives the handle back. Meanwhile libcurl calls the functions
 * here with a Transfer and PartCursors that live in send's frame. A failure before the final
 * headers becomes an HttpFailure, a later one a response with its body_error set.
 */
#include "transcription/http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "transcription/service_endpoints.h"

namespace zonvo {

// Shared by all sends of a client. The mutex guards `idle` alone: `extra_cas` is filled before the
// client exists and only read afterwards, so add_extra_cas takes no lock.
struct HttpClientState {
    std::mutex mutex;
    // Idle transfer handles; each keeps its own open connections, so reusing a handle reuses them.
    std::vector<CURL*> idle;
    std::vector<X509*> extra_cas;

    // Frees the handles that are idle; one borrowed by a running send is not in the list, so no
    // send may be under way here.
    ~HttpClientState() {
        for (CURL* h : idle) curl_easy_cleanup(h);
        for (X509* c : extra_cas) X509_free(c);
    }
};

namespace {

constexpr std::size_t kIdleHandlesKept = static_cast<std::size_t>(kIdleConnectionsKept);

std::string build_failure(std::string_view cause) {
    return "Failed to initialize network client: " + std::string(cause) +
           ". Please check your network settings and restart the app.";
}

// Takes the oldest error of this thread's OpenSSL queue and then empties the queue, so the rest
// cannot be taken for errors of a later call.
std::string openssl_error_text() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "no certificate found";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

// On success the caller owns the certificates; on failure those already read are freed here.
Result<std::vector<X509*>> read_ca_bundle(const std::string& path) {
    // The end of the file is judged by the error queue below, where an older error would look like
    // damage.
    ERR_clear_error();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return fail("cannot open CA bundle " + path);
    std::vector<X509*> certs;
    while (X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr)) certs.push_back(cert);
    std::fclose(file);
    // Reading stops at the end of the file with a "no start line" error; anything else is damage.
    unsigned long last = ERR_peek_last_error();
    bool clean_end = ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
    // Two certificates followed by "no start line" give both. The same ending with none read is a
    // failure, and so is another last error even after some were read: a damaged bundle is refused
    // whole.
    if (certs.empty() || (last != 0 && !clean_end)) {
        std::string why =
            certs.empty() && clean_end ? "no certificate found" : openssl_error_text();
        for (X509* c : certs) X509_free(c);
        return fail("cannot read CA bundle " + path + ": " + why);
    }
    ERR_clear_error();
    return certs;
}

Status init_curl_once() {
    // The static makes the global set-up run once, also when threads arrive together, and keeps
    // its result for later calls.
    static CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) return fail(curl_easy_strerror(code));
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // add_extra_cas casts the TLS context to OpenSSL's SSL_CTX, which would be wrong with another
    // TLS library behind libcurl.
    if ((info->features & CURL_VERSION_SSL) == 0 || info->ssl_version == nullptr ||
        std::string_view(info->ssl_version).find("OpenSSL") == std::string_view::npos) {
        return fail("libcurl was built without OpenSSL");
    }
    return ok();
}

// Called by libcurl while it sets up a TLS context. The store takes its own reference to each
// certificate, so the state keeps its ownership and can serve later connections with the same
// ones.
CURLcode add_extra_cas(CURL*, void* ssl_ctx, void* user) {
    auto* state = static_cast<HttpClientState*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    for (X509* cert : state->extra_cas) X509_STORE_add_cert(store, cert);
    ERR_clear_error();  // a certificate already in the store is reported but harmless
    return CURLE_OK;
}

// Connect gathers failed name lookups, connections and TLS set-up. A connection attempt that runs
// out of time is a Timeout, as libcurl reports it with the general timeout code.
HttpFailureKind failure_kind(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpFailureKind::Timeout;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return HttpFailureKind::Connect;
        default:
            return HttpFailureKind::Other;
    }
}

// How far libcurl has read into one form part. It only views the data, which must stay in place
// until the transfer ends.
struct PartCursor {
    std::string_view data;
    std::size_t position = 0;
};

// With 10 bytes of data, position 8 and a 16-byte buffer, this copies 2 bytes; the next call
// returns 0, which tells libcurl that the part is over.
std::size_t read_part(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* cursor = static_cast<PartCursor*>(user);
    std::size_t n = std::min(size * count, cursor->data.size() - cursor->position);
    std::copy_n(cursor->data.data() + cursor->position, n, buffer);
    cursor->position += n;
    return n;
}

// Lets libcurl rewind a part when it has to send the body again. An offset equal to the size is
// accepted: the next read then gives 0.
int seek_part(void* user, curl_off_t offset, int origin) {
    auto* cursor = static_cast<PartCursor*>(user);
    if (origin != SEEK_SET || offset < 0 ||
        static_cast<std::size_t>(offset) > cursor->data.size()) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    cursor->position = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// What one transfer collects through libcurl's callbacks.
struct Transfer {
    const HttpRequest* request = nullptr;
    std::string body;
    // From the latest status line; 0 until one has been read.
    long status = 0;
    std::optional<std::uint64_t> content_length;
    // Set at the blank line after the headers of the response meant for the caller, not after
    // those of a 1xx or a followed redirect. It decides whether send reports a failure as a
    // response or as an HttpFailure.
    bool final_headers = false;
    // A callback can only tell libcurl to stop, not why; this flag and the next let send put the
    // reason into words.
    bool aborted_by_caller = false;
    bool stopped = false;
};

// A non-zero return makes libcurl end the transfer. It also calls this while no data flows, so a
// silent connection can be stopped too.
int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->request->keep_going && !t->request->keep_going()) {
        t->stopped = true;
        return 1;
    }
    return 0;
}

std::string seconds_text(std::chrono::seconds s) {
    return std::to_string(s.count()) + (s.count() == 1 ? " second" : " seconds");
}

// Header names may come in either case, so ASCII letters are folded on both sides before
// comparing.
bool iequals_prefix(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = line[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Gets one whole header line per call, for interim responses and redirects as well. Returning less
// than the line's size makes libcurl abort the transfer.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response begins (after 1xx or a followed redirect): forget the previous one.
        t->status = 0;
        t->content_length.reset();
        auto blank = line.find(' ');
        if (blank != std::string_view::npos) {
            // "HTTP/1.1 200 OK" is read from after its first blank up to the next, which gives
            // 200. Without a number there the status stays 0 and counts as interim below.
            std::from_chars(line.data() + blank + 1, line.data() + line.size(), t->status);
        }
    } else if (iequals_prefix(line, "content-length:")) {
        // 15 is the length of "content-length:".
        std::string_view value = line.substr(15);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // "1234" followed by the line end gives 1234; a value without leading digits, or too large
        // for 64 bits, is ignored.
        if (ec == std::errc() && end != value.data()) t->content_length = n;
    } else if (line == "\r\n" || line == "\n") {
        // A 100 is interim; a 302 is skipped when redirects are followed, but is the final
        // response when they are not.
        bool interim = t->status < 200;
        bool redirect = t->request->follow_redirects && t->status >= 300 && t->status < 400;
        if (!interim && !redirect) {
            t->final_headers = true;
            if (t->request->on_headers && !t->request->on_headers(t->status, t->content_length)) {
                t->aborted_by_caller = true;
                return 0;
            }
        }
    }
    return size * count;
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view chunk(data, size * count);
    // With a receiver set, the chunks go to it alone and the body of the returned response stays
    // empty.
    if (t->request->on_body) {
        if (!t->request->on_body(chunk)) {
            t->aborted_by_caller = true;
            return 0;
        }
    } else {
        t->body.append(chunk);
    }
    return size * count;
}

}  // namespace

HttpClient::HttpClient(std::unique_ptr<HttpClientState> state) : state_(std::move(state)) {}
HttpClient::~HttpClient() = default;

HttpOutcome HttpClient::send(const HttpRequest& request) {
    CURL* h = nullptr;
    {
        // Held only to take the handle. The transfer runs outside the lock, so several sends can
        // go on at once, each with its own handle.
        std::lock_guard g(state_->mutex);
        if (!state_->idle.empty()) {
            h = state_->idle.back();
            state_->idle.pop_back();
        }
    }
    if (h == nullptr) h = curl_easy_init();
    if (h == nullptr)
        return std::unexpected(HttpFailure{HttpFailureKind::Other, "cannot start a transfer"});
    // Options go back to their defaults; the handle's open connections stay for reuse.
    curl_easy_reset(h);

    Transfer transfer;
    transfer.request = &request;
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    for (const auto& header : request.headers) headers = curl_slist_append(headers, header.c_str());
    // libcurl would otherwise hold large bodies back for up to a second awaiting "100 Continue".
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for its timeouts, which does not go together with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Other schemes are refused, and the next line holds redirects to the same rule.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!state_->extra_cas.empty()) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &add_extra_cas);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, state_.get());
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(kConnectTimeout).count()));
    // Zero means no limit to libcurl; the stall check after the transfer reads it the same way.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(kKeepAliveIdle.count()));
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(kIdleConnectionLifetime.count()));
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, kIdleConnectionsKept);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header_line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (request.low_speed) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT,
                         static_cast<long>(request.low_speed->bytes_per_second));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(request.low_speed->time.count()));
    }
    if (request.keep_going) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_transfer_info);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
        // Progress calls are off by default, and without this on_transfer_info would not run.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }

    curl_mime* mime = nullptr;
    std::vector<PartCursor> cursors;
    if (request.method == HttpMethod::Get) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (!request.parts.empty()) {
        mime = curl_mime_init(h);
        // libcurl is given the address of each element, so the vector must not grow and move them
        // while parts are added.
        cursors.reserve(request.parts.size());
        for (const auto& part : request.parts) {
            cursors.push_back(PartCursor{part.data, 0});
            curl_mimepart* p = curl_mime_addpart(mime);
            curl_mime_name(p, part.name.c_str());
            // The null argument is the free callback: the cursors belong to the vector, not to
            // libcurl.
            curl_mime_data_cb(p, static_cast<curl_off_t>(part.data.size()), &read_part, &seek_part,
                              nullptr, &cursors.back());
            if (part.file_name) curl_mime_filename(p, part.file_name->c_str());
            if (part.content_type) curl_mime_type(p, part.content_type->c_str());
        }
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
    } else {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // The length is given because the body may hold zero bytes, where libcurl would otherwise
        // take it to end. The body is not copied, so it must stay in place until the transfer is
        // over.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }

    const auto began = std::chrono::steady_clock::now();
    CURLcode code = curl_easy_perform(h);
    std::string description =
        error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
    // Replaces libcurl's general text for a transfer ended by a callback.
    if (transfer.aborted_by_caller) description = "transfer aborted by the receiver";
    if (transfer.stopped) description = "transfer stopped: the program is quitting";
    // libcurl gives the same code for a connection that took too long, the whole request's limit
    // and the low-speed limit, so the cause has to be worked out.
    if (code == CURLE_OPERATION_TIMEDOUT && request.low_speed) {
        // Connected (on a new or a reused connection), and the whole request's time not yet out:
        // the low-speed limit ended it.
        curl_off_t ready = 0;
        curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &ready);
        // With a 60-second limit, a transfer ended after 20 seconds is within it and counts as
        // stalled, provided the connection had been made.
        bool within = request.timeout.count() == 0 ||
                      std::chrono::steady_clock::now() - began < request.timeout;
        if ((transfer.final_headers || ready > 0) && within) {
            description = "the transfer stalled (less than " +
                          std::to_string(request.low_speed->bytes_per_second) +
                          " bytes a second for " + seconds_text(request.low_speed->time) + ")";
        }
    }

    curl_mime_free(mime);
    curl_slist_free_all(headers);
    // The handle must not keep pointers into this call's buffers.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    {
        std::lock_guard g(state_->mutex);
        // When enough handles are idle already, this one is closed after the lock is released, and
        // its connections with it.
        if (state_->idle.size() < kIdleHandlesKept) {
            state_->idle.push_back(h);
            h = nullptr;
        }
    }
    if (h != nullptr) curl_easy_cleanup(h);

    // Success here means that the transfer was completed: a 404 or 500 also comes back this way,
    // for the caller to judge.
    if (code == CURLE_OK)
        return HttpResponse{transfer.status, std::move(transfer.body), std::nullopt};
    // Keeps the status and what arrived of the body, with the reason in body_error; a stop asked
    // for by the caller after the headers ends here too.
    if (transfer.final_headers) {
        return HttpResponse{transfer.status, std::move(transfer.body), std::move(description)};
    }
    return std::unexpected(HttpFailure{failure_kind(code), std::move(description)});
}

Result<std::unique_ptr<HttpClient>> build_http_client() {
    // The global set-up has to be done before the first handle is made.
    if (auto init = init_curl_once(); !init) return fail(build_failure(init.error()));
    auto state = std::make_unique<HttpClientState>();
    if (auto path = extra_ca_bundle_path()) {
        auto certs = read_ca_bundle(*path);
        if (!certs) return fail(build_failure(certs.error()));
        state->extra_cas = std::move(*certs);
    }
    return std::make_unique<HttpClient>(std::move(state));
}

Result<HttpClient*> http_client() {
    // Built exactly once, even when several tasks make their first request together; the outcome,
    // a failure included, stays for the life of the process.
    static const Result<std::unique_ptr<HttpClient>> shared = build_http_client();
    if (!shared) return fail(shared.error());
    return shared->get();
}

// Attempts count from 0, which does not wait. Four attempts thus wait 3.5 seconds in all, apart
// from the time the transfers take.
std::chrono::milliseconds retry_delay_duration(std::uint32_t attempt) {
    switch (attempt) {
        case 1:
            return std::chrono::milliseconds(500);
        case 2:
            return std::chrono::milliseconds(1000);
        case 3:
            return std::chrono::milliseconds(2000);
        default:
            return std::chrono::milliseconds(0);
    }
}

// Blocks the calling thread for the whole wait; a request's keep_going is not asked meanwhile.
void retry_delay(std::uint32_t attempt) {
    auto wait = retry_delay_duration(attempt);
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
}

}  // namespace zonvo
