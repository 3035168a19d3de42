/*
 * Talks to the app's loopback door over HTTP: commands go out as single POST requests, and events
 * come back on one long-lived stream read by a background thread. wait_for_door() supplies the
 * address and token that both use. listen() starts the stream thread on first use, waits for it to
 * open and then registers a handler number, by which stream() later finds the event name. Received
 * events pile up under mutex_, and events() and wait_for() search that record, so an event that
 * came before the wait still counts.
 */
#include "loopback_client.h"

#include <curl/curl.h>

#include <fstream>
#include <iterator>

namespace zonvo::testing {

namespace {

// Returning fewer bytes than were offered would make curl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Frees the header list and handle on every way out of a function. curl keeps a pointer to the
// list instead of copying it, so the list has to live until the transfer is over.
struct Curl {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~Curl() {
        curl_slist_free_all(headers);
        curl_easy_cleanup(handle);
    }
};

}  // namespace

Result<DoorAddress> wait_for_door(const std::filesystem::path& token_file, const std::string& label,
                                  std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string last_error = "no token file";
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(token_file);
        if (in) {
            std::string text(std::istreambuf_iterator<char>(in), {});
            auto doc = parse_json_strict(text);
            // A file caught half written fails to parse, and one may lack the label so far; both
            // cases are retried after 50 ms, and the latest reason ends up in the timeout message.
            if (doc && doc->contains("url") && doc->contains("tokens") && (*doc)["tokens"].contains(label)) {
                return DoorAddress{(*doc)["url"].get<std::string>(), (*doc)["tokens"][label].get<std::string>()};
            }
            last_error = doc ? "token file without label " + label : doc.error();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fail("Loopback door not ready: " + last_error);
}

LoopbackClient::LoopbackClient(DoorAddress door) : door_(std::move(door)) {}

LoopbackClient::~LoopbackClient() {
    // The stream has no timeout of its own, so the progress callback has to see this flag and
    // abort the transfer before join() can return. On an idle stream curl makes that call about
    // once a second.
    stop_ = true;
    if (stream_thread_.joinable()) stream_thread_.join();
}

std::string page_url(const DoorAddress& door, const std::string& path) {
    // Trailing slashes are dropped so that a path such as "/minibar" doesn't produce a double
    // slash; the path must bring its own leading one.
    std::string base = door.url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + path + "?zonvo_token=" + door.token;
}

// Transport errors, a status other than 200, a reply that isn't JSON and a reply whose "ok" isn't
// true all come back as failures. A successful reply without "value" gives a null Json.
Result<Json> LoopbackClient::invoke(const std::string& cmd, const Json& args) {
    static std::atomic<std::uint32_t> next_id{1};
    Json message = Json::object();
    message["id"] = next_id++;
    message["cmd"] = cmd;
    message["args"] = args;
    std::string body = to_json_text(message);
    std::string response;

    Curl curl;
    // The bridge paths are appended without a slash, so door_.url must end in one.
    std::string url = door_.url + "__bridge/invoke";
    curl.headers = curl_slist_append(curl.headers, ("X-Zonvo-Token: " + door_.token).c_str());
    curl.headers = curl_slist_append(curl.headers, "Content-Type: application/json");
    curl_easy_setopt(curl.handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.handle, CURLOPT_HTTPHEADER, curl.headers);
    // curl doesn't copy this text, so body has to stay alive and unchanged until the request is
    // done.
    curl_easy_setopt(curl.handle, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl.handle, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl.handle, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(curl.handle, CURLOPT_TIMEOUT, 60L);
    // Bypasses proxies set in the environment, which could not reach this machine's loopback.
    curl_easy_setopt(curl.handle, CURLOPT_NOPROXY, "*");
    if (CURLcode rc = curl_easy_perform(curl.handle); rc != CURLE_OK)
        return fail(std::string("Loopback invoke failed: ") + curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(curl.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return fail("Loopback invoke failed: HTTP " + std::to_string(status));
    auto reply = parse_json_strict(response);
    if (!reply) return fail("Loopback reply is no JSON: " + reply.error());
    if ((*reply)["ok"] == true) return reply->value("value", Json());
    const Json& error = (*reply)["error"];
    // A text error is passed on as it is; a structured one is kept as its JSON text.
    return fail(error.is_string() ? error.get<std::string>() : to_json_text(error));
}

Status LoopbackClient::listen(const std::string& event) {
    {
        // The lock covers just the start and the wait. It has to be released before invoke(),
        // since the stream thread needs it to take in data.
        std::unique_lock lock(mutex_);
        if (!stream_thread_.joinable()) {
            stream_thread_ = std::thread([this] { stream(); });
        }
        // A listener is active once registered; the stream must be open by then to get its events.
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [this] { return stream_open_; }))
            return fail("Event stream did not open");
    }
    std::uint32_t handler = next_handler_++;
    Json args = Json::object();
    args["event"] = event;
    args["target"] = Json{{"kind", "Any"}};
    args["handler"] = handler;
    auto id = invoke("plugin:event|listen", args);
    if (!id) return fail(id.error());
    std::lock_guard lock(mutex_);
    // Recorded after the command succeeded, so a refused listen leaves no entry behind.
    handlers_.emplace_back(handler, event);
    return ok();
}

void LoopbackClient::stream() {
    Curl curl;
    std::string url = door_.url + "__bridge/events";
    curl.headers = curl_slist_append(curl.headers, ("X-Zonvo-Token: " + door_.token).c_str());
    curl_easy_setopt(curl.handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.handle, CURLOPT_HTTPHEADER, curl.headers);
    curl_easy_setopt(curl.handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl.handle, CURLOPT_WRITEFUNCTION,
                     +[](char* data, std::size_t size, std::size_t count, void* self_ptr) -> std::size_t {
                         auto* self = static_cast<LoopbackClient*>(self_ptr);
                         std::lock_guard lock(self->mutex_);
                         // The first bytes from the server mark the stream as open, not the
                         // connection itself; listen() waits for this.
                         self->stream_open_ = true;
                         self->pending_.append(data, size * count);
                         // A chunk can end in the middle of an event or hold several. Complete
                         // blocks, ended by a blank line, are cut off the front, and the rest
                         // waits in pending_ for the next chunk.
                         for (std::size_t end; (end = self->pending_.find("\n\n")) != std::string::npos;) {
                             std::string block = self->pending_.substr(0, end);
                             self->pending_.erase(0, end + 2);
                             if (!block.starts_with("data: ")) continue;
                             // Skips the six characters of "data: ".
                             auto message = parse_json_strict(std::string_view(block).substr(6));
                             if (!message || (*message)["kind"] != "event") continue;
                             std::uint32_t handler = (*message)["handler"].get<std::uint32_t>();
                             for (const auto& [id, name] : self->handlers_) {
                                 if (id != handler) continue;
                                 const Json& record = (*message)["event"];
                                 self->received_.push_back({name, record.value("payload", Json()),
                                                            std::chrono::steady_clock::now()});
                             }
                         }
                         self->changed_.notify_all();
                         return size * count;
                     });
    // Without this curl doesn't call the progress function, and the destructor could not end the
    // stream.
    curl_easy_setopt(curl.handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl.handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl.handle, CURLOPT_XFERINFOFUNCTION,
                     +[](void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                         // A nonzero result makes curl abandon the transfer.
                         return static_cast<LoopbackClient*>(self_ptr)->stop_ ? 1 : 0;
                     });
    curl_easy_perform(curl.handle);
    std::lock_guard lock(mutex_);
    stream_open_ = false;
    changed_.notify_all();
}

std::vector<ReceivedEvent> LoopbackClient::events(const std::string& event) {
    std::lock_guard lock(mutex_);
    std::vector<ReceivedEvent> out;
    for (const auto& e : received_)
        if (e.event == event) out.push_back(e);
    return out;
}

std::optional<ReceivedEvent> LoopbackClient::wait_for(const std::string& event, std::chrono::milliseconds timeout,
                                                      const std::function<bool(const Json&)>& accept,
                                                      std::size_t from) {
    std::unique_lock lock(mutex_);
    std::optional<ReceivedEvent> found;
    // The check runs first on what has already arrived, then again after each wake-up, and from
    // the first record each time. With from = 2, the first two events of this name are passed over
    // before accept is asked. It runs with mutex_ held, so accept must not call back into this
    // client.
    changed_.wait_for(lock, timeout, [&] {
        std::size_t seen = 0;
        for (const auto& e : received_) {
            if (e.event != event) continue;
            if (seen++ < from) continue;
            if (!accept || accept(e.payload)) {
                found = e;
                return true;
            }
        }
        return false;
    });
    return found;
}

}  // namespace zonvo::testing
