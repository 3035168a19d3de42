// The WebSocket frames the live stream writes and reads, without a socket: the client's masked
// frames, the handshake's key check, and the server's bytes however they are cut up, including
// every way a server can break the protocol.
#include "transcription/websocket_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zonvo {
namespace {

// A frame as a server sends it: unmasked. `first` is the byte with FIN, the reserved bits and the
// opcode.
std::string server_frame(std::uint8_t first, const std::string& payload) {
    // Only lengths below 126 go into this second byte as they are. 126 and 127 are markers for a
    // longer length field, and all three stay below 0x80, so the mask bit is never set.
    std::string f(1, static_cast<char>(first));
    const std::uint64_t n = payload.size();
    if (n < 126) {
        f.push_back(static_cast<char>(n));
    } else if (n <= 0xFFFF) {
        // Two length bytes follow, high byte first: 600 bytes are written as 126, 0x02, 0x58.
        f.push_back(126);
        f.push_back(static_cast<char>(n >> 8));
        f.push_back(static_cast<char>(n & 0xFF));
    } else {
        // Eight length bytes follow, high byte first: 70000 is 0x11170, so the last three are
        // 0x01, 0x11, 0x70 and the five before them are zero.
        f.push_back(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            f.push_back(static_cast<char>((n >> shift) & 0xFF));
    }
    return f + payload;
}

// 0x80 is FIN and the low four bits are the opcode: 1 text, 2 binary, 8 close, 9 ping. Frames that
// belong to a fragmented message are written out as plain numbers in the tests.
constexpr std::uint8_t kFinText = 0x81, kFinBinary = 0x82, kClose = 0x88, kPing = 0x89;

TEST(WsClientFrame, IsFinalMaskedAndSizedForEveryLength) {
    const WsMask mask = {0x12, 0x34, 0x56, 0x78};
    struct Case {
        std::size_t size;
        std::size_t header;  // bytes before the mask
        std::uint8_t length_byte;
    };
    // The sizes sit on both sides of each change of length form: 125 is the last to fit the second
    // byte, 126 to 65535 take two more bytes, and 65536 is the first to take eight. The 0x80 in
    // each length byte is the mask bit, which is set even for an empty payload.
    for (const auto& c : std::vector<Case>{{0, 2, 0x80},
                                           {125, 2, 0x80 | 125},
                                           {126, 4, 0x80 | 126},
                                           {65535, 4, 0x80 | 126},
                                           {65536, 10, 0x80 | 127}}) {
        SCOPED_TRACE(c.size);
        std::string payload(c.size, '\0');
        // The pattern repeats only after 256 bytes, so a byte that is shifted or masked with the
        // wrong mask byte shows up, which a constant fill could hide.
        for (std::size_t i = 0; i < c.size; ++i) payload[i] = static_cast<char>(i * 7);
        const std::string frame = ws_client_frame(WsOpcode::Binary, payload, mask);
        // Fatal, because the checks below index into the frame up to this size.
        ASSERT_EQ(frame.size(), c.header + 4 + c.size);
        EXPECT_EQ(static_cast<std::uint8_t>(frame[0]), 0x82);
        EXPECT_EQ(static_cast<std::uint8_t>(frame[1]), c.length_byte);
        std::uint64_t declared = static_cast<std::uint8_t>(frame[1]) & 0x7F;
        if (c.header > 2) {
            // In the longer forms the low seven bits are only the marker 126 or 127, so the length
            // is read again from the bytes between the second byte and the mask.
            declared = 0;
            for (std::size_t i = 2; i < c.header; ++i)
                declared = (declared << 8) | static_cast<std::uint8_t>(frame[i]);
        }
        EXPECT_EQ(declared, c.size);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(static_cast<std::uint8_t>(frame[c.header + i]), mask[i]);
        std::string unmasked;
        // Masking is an XOR, so applying the same mask again restores the payload. The mask index
        // counts from the start of the payload, not of the frame.
        for (std::size_t i = 0; i < c.size; ++i)
            unmasked.push_back(static_cast<char>(frame[c.header + 4 + i] ^ mask[i % 4]));
        EXPECT_EQ(unmasked, payload);
    }
    // The close message: no status code, no reason.
    EXPECT_EQ(ws_client_frame(WsOpcode::Close, {}, mask),
              std::string("\x88\x80\x12\x34\x56\x78", 6));
}

TEST(WsHandshake, KeysAreFreshAndTheAcceptIsTheProtocolsHash) {
    // The example of RFC 6455, section 1.3.
    EXPECT_EQ(ws_expected_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    const std::string a = ws_handshake_key(), b = ws_handshake_key();
    EXPECT_EQ(a.size(), 24u);  // 16 bytes in Base64
    // Sixteen bytes are five groups of three and one byte over: 20 characters, then two more and
    // two padding signs.
    EXPECT_EQ(a.substr(22), "==");
    EXPECT_NE(a, b);
    EXPECT_NE(ws_random_mask(), ws_random_mask());
}

TEST(WsMessageReader, ReadsMessagesHoweverTheBytesAreCutUp) {
    const std::string big(70000, 'x');
    // A ping stands between the fragments of "Hello world": 0x01 starts a text without FIN, 0x00
    // continues it and 0x80 ends it. The 70000 bytes need the eight-byte length and span many
    // pieces.
    const std::string stream = server_frame(kFinText, R"({"is_final":true})") +
                               server_frame(0x01, "Hel") + server_frame(kPing, "p") +
                               server_frame(0x00, "lo ") + server_frame(0x80, "world") +
                               server_frame(kFinBinary, big) + server_frame(kFinText, "") +
                               server_frame(kClose, std::string("\x03\xE8", 2) + "bye");
    // The ping comes before "Hello world", because a fragmented message is complete only with its
    // last frame, while a control frame is delivered at once.
    const std::vector<WsMessage> expected = {{WsOpcode::Text, R"({"is_final":true})"},
                                             {WsOpcode::Ping, "p"},
                                             {WsOpcode::Text, "Hello world"},
                                             {WsOpcode::Binary, big},
                                             {WsOpcode::Text, ""},
                                             {WsOpcode::Close, std::string("\x03\xE8", 2) + "bye"}};
    // One byte at a time splits every header at every place. The whole stream in one piece makes a
    // single call deliver all the messages.
    for (std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
        SCOPED_TRACE(piece);
        WsMessageReader reader(1 << 20);
        std::vector<WsMessage> got;
        // The messages pile up in the same vector across calls. The last substr is cut at the end
        // of the stream, so no piece reads past it.
        for (std::size_t at = 0; at < stream.size(); at += piece)
            ASSERT_TRUE(reader.feed(std::string_view(stream).substr(at, piece), got));
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].opcode, expected[i].opcode) << i;
            EXPECT_EQ(got[i].payload, expected[i].payload) << i;
        }
    }
}

TEST(WsMessageReader, RefusesWhatBreaksTheProtocol) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string rule;
    };
    // Two cases are written byte by byte because server_frame can't make them: one sets the mask
    // bit, the other the top bit of an eight-byte length. Their sizes are given because the bytes
    // contain zeros. The two fragments of 600 bytes each fit the limit of 1024 and exceed it only
    // together.
    const std::vector<Case> cases = {
        {"masked by the server", std::string("\x81\x81\x00\x00\x00\x00x", 7),
         "masked frame from the server"},
        {"reserved bit", server_frame(0xC1, "x"), "reserved bits set without an extension"},
        {"unknown opcode", server_frame(0x83, "x"), "unknown opcode 3"},
        {"long control frame", server_frame(kPing, std::string(126, 'p')),
         "control frame longer than 125 bytes"},
        {"fragmented control frame", server_frame(0x09, "p"), "fragmented control frame"},
        {"continuation of nothing", server_frame(0x80, "x"),
         "continuation frame without a message to continue"},
        {"new message inside another", server_frame(0x01, "a") + server_frame(kFinText, "b"),
         "new message before the last one ended"},
        {"close with one byte", server_frame(kClose, "x"), "close frame with a one-byte body"},
        // Refused on its header alone: nothing of the payload is held.
        {"message over the limit", server_frame(kFinText, std::string(1025, 'x')).substr(0, 4),
         "message longer than 1024 bytes"},
        {"fragments over the limit",
         server_frame(0x01, std::string(600, 'x')) + server_frame(0x80, std::string(600, 'x')),
         "message longer than 1024 bytes"},
        {"length beyond 63 bits", std::string("\x82\x7F\x80\x00\x00\x00\x00\x00\x00\x01", 10),
         "frame length out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WsMessageReader reader(1024);
        std::vector<WsMessage> got;
        auto read = reader.feed(c.bytes, got);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.rule);
        // The failure is final: even a well-formed frame is refused afterwards, and neither call
        // may have delivered a message.
        EXPECT_FALSE(reader.feed(server_frame(kFinText, "later"), got))
            << "read on after a failure";
        EXPECT_TRUE(got.empty());
    }
}

}  // namespace
}  // namespace zonvo
