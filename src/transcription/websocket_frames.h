#pragma once
// The client's side of the WebSocket protocol (RFC 6455) once the connection is open: the frames it
// writes, and the server's frames read back into whole messages. No extension is ever agreed, so
// every reserved bit must be clear. Kept apart from the socket so that the closing handshake stays
// ours: after our close message the server's last results are still read, not discarded.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zonvo {

enum class WsOpcode : std::uint8_t {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

using WsMask = std::array<std::uint8_t, 4>;

// One unfragmented frame as a client sends it: masked with `mask`, as the protocol asks of clients.
std::string ws_client_frame(WsOpcode opcode, std::string_view payload, const WsMask& mask);

// A fresh unpredictable mask for the next frame.
WsMask ws_random_mask();

// The handshake's "Sec-WebSocket-Key": 16 random bytes in Base64.
std::string ws_handshake_key();
// The "Sec-WebSocket-Accept" a server must answer `key` with.
std::string ws_expected_accept(std::string_view key);

// A whole message, or a control frame, from the server.
struct WsMessage {
    WsOpcode opcode = WsOpcode::Text;  // Text, Binary, Close, Ping or Pong
    std::string payload;
};

// Reads the server's byte stream into messages, however the bytes are cut up on the way.
class WsMessageReader {
  public:
    // A message (or fragmented message) longer than this ends the connection: memory stays bounded
    // whatever the server sends.
    explicit WsMessageReader(std::size_t max_message);

    // Appends the complete messages found so far to `out`. Fails with the rule the server broke;
    // after a failure nothing more is read.
    Status feed(std::string_view bytes, std::vector<WsMessage>& out);

  private:
    std::size_t max_message_;
    std::string pending_;  // bytes of a frame not yet complete
    std::string message_;  // the fragments of a data message so far
    std::optional<WsOpcode> message_opcode_;
    bool failed_ = false;
};

}  // namespace zonvo
