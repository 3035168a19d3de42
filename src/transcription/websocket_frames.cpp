/*
 * Writes masked client frames, prepares the opening handshake's key and expected answer, and
 * reassembles the server's bytes into messages. The reader buffers raw bytes until a frame is
 * complete, then gathers fragments until the final one arrives. Each protocol check runs before
 * the data it concerns is used, and the first broken rule ends the reader for good.
 */
#include "transcription/websocket_frames.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <random>

namespace zonvo {

namespace {

constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string base64(const unsigned char* data, std::size_t size) {
    // Every 3 input bytes, or part of them, make 4 characters: 16 bytes give 24. EVP_EncodeBlock
    // also writes a NUL after the text, which falls on the string's own terminator.
    std::string out(4 * ((size + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

template <std::size_t N>
std::array<unsigned char, N> random_bytes() {
    std::array<unsigned char, N> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(N)) != 1) {
        // Only when the system's entropy fails; still unpredictable enough for a mask.
        std::random_device device;
        for (auto& b : bytes) b = static_cast<unsigned char>(device());
    }
    return bytes;
}

// The cast from a raw number is allowed for any value, so this switch is what turns away codes
// such as 3 or 11.
bool is_known(std::uint8_t opcode) {
    switch (static_cast<WsOpcode>(opcode)) {
        case WsOpcode::Continuation:
        case WsOpcode::Text:
        case WsOpcode::Binary:
        case WsOpcode::Close:
        case WsOpcode::Ping:
        case WsOpcode::Pong:
            return true;
    }
    return false;
}

// Bit 3 separates Close, Ping and Pong (8 to 10) from the data opcodes (0 to 2).
bool is_control(WsOpcode opcode) {
    return (static_cast<std::uint8_t>(opcode) & 0x8) != 0;
}

}  // namespace

std::string ws_client_frame(WsOpcode opcode, std::string_view payload, const WsMask& mask) {
    std::string frame;
    // 14 is the longest header: 2 bytes, 8 of extended length and 4 of mask.
    frame.reserve(payload.size() + 14);
    // The high bit marks the frame as final, as this writer never splits a message.
    frame.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
    const std::uint64_t size = payload.size();
    // The high bit of the length byte says that a mask follows. A payload of 200 bytes is written
    // as 126 and then 0x00 0xC8, most significant byte first.
    if (size < 126) {
        frame.push_back(static_cast<char>(0x80 | size));
    } else if (size <= 0xFFFF) {
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>(size >> 8));
        frame.push_back(static_cast<char>(size & 0xFF));
    } else {
        frame.push_back(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(static_cast<char>((size >> shift) & 0xFF));
    }
    for (std::uint8_t m : mask) frame.push_back(static_cast<char>(m));
    // The mask repeats every 4 bytes, and XOR with the same mask restores the payload.
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame.push_back(static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ mask[i % 4]));
    return frame;
}

WsMask ws_random_mask() {
    auto bytes = random_bytes<4>();
    return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

std::string ws_handshake_key() {
    auto bytes = random_bytes<16>();
    return base64(bytes.data(), bytes.size());
}

// The key's Base64 text is hashed as it stands, not decoded first. The 20-byte SHA-1 digest
// becomes 28 characters.
std::string ws_expected_accept(std::string_view key) {
    std::string input(key);
    input += kAcceptGuid;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr) != 1)
        return {};
    return base64(digest, length);
}

WsMessageReader::WsMessageReader(std::size_t max_message) : max_message_(max_message) {}

// One call may complete several messages or none. Messages finished before a broken frame are
// already in `out` when the failure is returned.
Status WsMessageReader::feed(std::string_view bytes, std::vector<WsMessage>& out) {
    if (failed_) return fail("the connection already broke the protocol");
    pending_.append(bytes);
    // Latches the failure and drops the buffers, since the position of the next frame can no
    // longer be relied on.
    auto broken = [&](std::string rule) -> Status {
        failed_ = true;
        pending_.clear();
        message_.clear();
        return fail(std::move(rule));
    };

    std::size_t at = 0;
    for (;;) {
        const std::size_t available = pending_.size() - at;
        // Every break here means "wait for more bytes": `at` still points at the start of the
        // unfinished frame, which is parsed again on the next call.
        if (available < 2) break;
        const auto* p = reinterpret_cast<const std::uint8_t*>(pending_.data() + at);
        const bool fin = (p[0] & 0x80) != 0;
        if ((p[0] & 0x70) != 0) return broken("reserved bits set without an extension");
        const std::uint8_t code = p[0] & 0x0F;
        if (!is_known(code)) return broken("unknown opcode " + std::to_string(code));
        const auto opcode = static_cast<WsOpcode>(code);
        if ((p[1] & 0x80) != 0) return broken("masked frame from the server");

        std::size_t header = 2;
        std::uint64_t size = p[1] & 0x7F;
        if (size == 126) {
            if (available < 4) break;
            size = (std::uint64_t{p[2]} << 8) | p[3];
            header = 4;
        } else if (size == 127) {
            if (available < 10) break;
            size = 0;
            for (int i = 2; i < 10; ++i) size = (size << 8) | p[i];
            // The protocol requires the top bit of a 64-bit length to be clear.
            if ((size >> 63) != 0) return broken("frame length out of range");
            header = 10;
        }
        if (is_control(opcode)) {
            // Control frames may arrive between the fragments of a message, so they are held to
            // their own limit and do not touch message_.
            if (!fin) return broken("fragmented control frame");
            if (size > 125) return broken("control frame longer than 125 bytes");
        } else if (message_.size() + size > max_message_) {
            // Judged from the announced length plus the fragments so far, before the payload has
            // arrived, so an oversized frame is not buffered first.
            return broken("message longer than " + std::to_string(max_message_) + " bytes");
        }
        if (available - header < size) break;

        // A view into pending_, which stays unchanged until the erase after the loop.
        std::string_view payload(pending_.data() + at + header, static_cast<std::size_t>(size));
        at += header + static_cast<std::size_t>(size);

        if (is_control(opcode)) {
            if (opcode == WsOpcode::Close && payload.size() == 1)
                return broken("close frame with a one-byte body");
            out.push_back({opcode, std::string(payload)});
            continue;
        }
        if (opcode == WsOpcode::Continuation) {
            if (!message_opcode_) return broken("continuation frame without a message to continue");
        } else {
            // While a message is open only continuation or control frames may come.
            if (message_opcode_) return broken("new message before the last one ended");
            message_opcode_ = opcode;
        }
        message_.append(payload);
        if (fin) {
            out.push_back({*message_opcode_, std::move(message_)});
            // A moved-from string has an unspecified value, so it is cleared before the next
            // message.
            message_.clear();
            message_opcode_.reset();
        }
    }
    // Consumed frames are removed in one go, as erasing after each one would move the remaining
    // bytes every time.
    pending_.erase(0, at);
    return ok();
}

}  // namespace zonvo
