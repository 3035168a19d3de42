#pragma once
// The second door, for tests and development: a plain HTTP server on 127.0.0.1 (random port) that
// serves the embedded pages and carries the bridge as same-origin requests and a server-sent event
// stream. Every request needs the per-launch token of one window label, which also names the
// calling window; the port and tokens are written to a file only the user can read.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/app_config.h"
#include "core/result.h"
#include "shell/bridge_hub.h"

namespace zonvo {

using MainThreadPoster = std::function<void(std::function<void()>)>;

// How much the door lets a client hold. Any local user can reach the port, so nobody may keep
// a connection, a descriptor or memory of ours longer than a browser page needs.
struct LoopbackDoorLimits {
    std::chrono::milliseconds head_timeout{10'000};   // a new connection's first request head
    std::chrono::milliseconds idle_timeout{60'000};   // the next request on a kept-alive one
    std::chrono::milliseconds body_timeout{30'000};   // an invoke's body, once its head is in
    std::chrono::milliseconds write_timeout{15'000};  // each answer or event the client must take
    std::size_t max_connections = 64;
    // The largest backup document the import takes (about 125 MiB) fits even when every byte of
    // it is escaped once more in the request; only a page holding a token gets this far.
    std::size_t invoke_body_limit = 256u << 20;
    std::size_t stream_backlog_limit = 4u << 20;  // events queued for a stream that is not read
};

struct LoopbackDoorOptions {
    std::vector<std::string> labels;  // one token each
    const EmbeddedFiles* files = nullptr;
    std::vector<CspDirective> policy;
    std::string app_id = "com.zonvo.desktop";
    LoopbackDoorLimits limits;
};

// True when the launch asks for the door: the argument "--loopback-door" or ZONVO_LOOPBACK_DOOR=1.
bool loopback_door_requested(const std::vector<std::string>& args);

class LoopbackDoor {
public:
    LoopbackDoor(BridgeHub& hub, MainThreadPoster post_main, LoopbackDoorOptions options);
    ~LoopbackDoor();
    LoopbackDoor(const LoopbackDoor&) = delete;
    LoopbackDoor& operator=(const LoopbackDoor&) = delete;

    // Listens and writes the token file.
    Status start();
    void stop();

    std::uint16_t port() const;
    const std::map<std::string, std::string>& tokens() const;
    const std::filesystem::path& token_file() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// "<runtime dir>/<app id>.loopback.json": {"port":..,"url":..,"tokens":{label: token}}.
Result<std::filesystem::path> loopback_token_file(std::string_view app_id);

}  // namespace zonvo
