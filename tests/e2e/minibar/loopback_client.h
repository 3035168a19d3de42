#pragma once
// A test's own page on the app's loopback door: reads the door's token file, calls commands as a
// window of the given label would, and listens to events through the server-sent event stream.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace zonvo::testing {

struct DoorAddress {
    std::string url;  // "http://127.0.0.1:<port>/"
    std::string token;
};

// Waits until the running app has written its token file; the label's token.
Result<DoorAddress> wait_for_door(const std::filesystem::path& token_file, const std::string& label,
                                  std::chrono::milliseconds timeout);

// A page address with the token, for a browser: the door answers it with the token cookie.
std::string page_url(const DoorAddress& door, const std::string& path);

struct ReceivedEvent {
    std::string event;
    Json payload;
    std::chrono::steady_clock::time_point at;
};

class LoopbackClient {
public:
    explicit LoopbackClient(DoorAddress door);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    // The command's reply value, or its error value as text.
    Result<Json> invoke(const std::string& cmd, const Json& args = Json::object());

    // Opens the event stream (once) and registers a listener for the event.
    Status listen(const std::string& event);
    std::vector<ReceivedEvent> events(const std::string& event);
    // The first event of that name (from `from` on) that the predicate accepts.
    std::optional<ReceivedEvent> wait_for(const std::string& event, std::chrono::milliseconds timeout,
                                          const std::function<bool(const Json&)>& accept = {},
                                          std::size_t from = 0);

private:
    void stream();

    DoorAddress door_;
    std::uint32_t next_handler_ = 1000;
    std::thread stream_thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stream_open_ = false;
    std::vector<std::pair<std::uint32_t, std::string>> handlers_;  // handler id -> event name
    std::vector<ReceivedEvent> received_;
    std::string pending_;  // bytes of the stream not yet split into messages
};

}  // namespace zonvo::testing
