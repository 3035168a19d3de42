#pragma once
// minisign signatures (Ed25519), checked with libsodium: the legacy form signs the file itself,
// the pre-hashed form its BLAKE2b-512 digest; both carry a trusted comment covered by a second,
// global signature. Keys and signature files are held as the Base64 of the files minisign writes.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zonvo {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};  // over `signature` followed by the comment
};

// The two-line public-key file ("untrusted comment: ...", then the key line), as text.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);
// The four-line signature file, as text.
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);
// The same, given as the Base64 of the file (how the configuration and the feed hold them).
Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64);
Result<MinisignSignature> decode_minisign_signature(std::string_view base64);

// Checks the key id, the signature of the data and the global signature of the trusted comment.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::string_view data);
// The same for a file, read in blocks for the pre-hashed form.
Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                            const std::filesystem::path& file);

// Key ids as minisign prints them: 16 uppercase hex digits, the little-endian number.
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace zonvo
