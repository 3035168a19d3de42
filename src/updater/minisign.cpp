/*
 * Turns minisign key and signature text into fixed-size structures and checks data or files
 * against them with libsodium. The decoders strip an outer Base64 layer and hand the text to the
 * parsers, which check line count, lengths and algorithm letters before copying bytes.
 * Verification then goes from the key id to the signature over the data or its digest, and last to
 * the global signature over the trusted comment; the first failure ends it. Calls share nothing
 * but the one-time start of libsodium.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

namespace zonvo {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
// The trailing space is part of the prefix: what follows it is the exact text the global signature
// covers, so a shorter prefix here would make that check fail.
constexpr std::string_view kTrusted = "trusted comment: ";
// A legacy signature needs the whole file in memory; packages are far below this.
constexpr std::uintmax_t kLegacyFileLimit = 1ull << 30;

// sodium_init returns 1 when the library is already started, so just a negative result counts as
// failure. call_once lets threads verify at the same time without racing on the start.
void init_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) std::abort();  // no safe way to verify anything without it
    });
}

Result<std::vector<std::uint8_t>> base64_bytes(std::string_view text, std::string_view what) {
    init_sodium();
    // Four characters give three bytes, and the extra 3 cover the rounding down: a 56-character
    // key line needs 42 bytes and gets 45. Empty text decodes to no bytes and is left to the
    // callers' length and line checks.
    std::vector<std::uint8_t> out(text.size() * 3 / 4 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at the first foreign character and still reports
    // success, so `end` must be compared with the end of the text to refuse trailing garbage. The
    // listed whitespace is skipped.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return fail("Invalid " + std::string(what) + ": not Base64");
    }
    out.resize(length);
    return out;
}

// The file's lines without their line ends; a last line without "\n" counts too.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, so the caller must keep it alive while using them. "a\r\nb\n"
    // gives "a" and "b": a final line end adds no empty line, but a blank line after it would.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        // Without this break, npos + 1 would wrap to 0, remove nothing and loop forever.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// Compared first so that a signature made with another key is reported by its ids and not as a
// changed file. Equal ids prove nothing by themselves; the signature checks do that.
Status check_key_id(const MinisignPublicKey& key, const MinisignSignature& signature) {
    if (key.key_id != signature.key_id) {
        return fail("Signature verification failed: signed with key " +
                    minisign_key_id_text(signature.key_id) + ", expected key " +
                    minisign_key_id_text(key.key_id));
    }
    return ok();
}

Status check_global(const MinisignPublicKey& key, const MinisignSignature& signature) {
    // The order is fixed by the format: the 64 signature bytes, then the comment without its
    // prefix. This ties the comment to this one signature, so a comment taken from another
    // signature fails.
    std::vector<std::uint8_t> signed_part(signature.signature.begin(), signature.signature.end());
    signed_part.insert(signed_part.end(), signature.trusted_comment.begin(),
                       signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), signed_part.data(),
                                    signed_part.size(), key.key.data()) != 0) {
        return fail("Signature verification failed: the trusted comment was altered");
    }
    return ok();
}

Status check_data(const MinisignPublicKey& key, const MinisignSignature& signature,
                  const std::uint8_t* data, std::size_t size) {
    if (crypto_sign_verify_detached(signature.signature.data(), data, size, key.key.data()) != 0) {
        return fail("Signature verification failed: the file does not match its signature");
    }
    return ok();
}

}  // namespace

std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    std::string out;
    // Goes from the last byte to the first because the id is stored little-endian: bytes 01 02 ...
    // 08 print as 0807060504030201.
    for (std::size_t i = key_id.size(); i-- > 0;) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", key_id[i]);
        out += digits;
    }
    return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
        return fail("Invalid public key: expected a comment line and a key line");
    }
    auto bytes = base64_bytes(lines[1], "public key");
    if (!bytes) return fail(bytes.error());
    // Two algorithm letters, eight bytes of key id, 32 of key. The exact length is what keeps the
    // fixed offsets below in range.
    if (bytes->size() != 2 + 8 + 32) return fail("Invalid public key: wrong length");
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return fail("Invalid public key: unsupported algorithm");
    MinisignPublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return fail(
            "Invalid signature: expected four lines (comment, signature, trusted comment, global "
            "signature)");
    }
    auto bytes = base64_bytes(lines[1], "signature");
    if (!bytes) return fail(bytes.error());
    if (bytes->size() != 2 + 8 + 64) return fail("Invalid signature: wrong length");
    MinisignSignature sig;
    // The case of the second letter alone selects the form: "Ed" signs the data itself, "ED" its
    // digest.
    if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd')
        sig.prehashed = false;
    else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D')
        sig.prehashed = true;
    else
        return fail("Invalid signature: unsupported algorithm");
    std::copy_n(bytes->begin() + 2, 8, sig.key_id.begin());
    std::copy_n(bytes->begin() + 10, 64, sig.signature.begin());
    // Copied into an owned string, since `lines` only views the caller's text.
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = base64_bytes(lines[3], "global signature");
    if (!global) return fail(global.error());
    // The global signature line is bare: no algorithm letters or key id come before its 64 bytes.
    if (global->size() != 64) return fail("Invalid global signature: wrong length");
    std::copy_n(global->begin(), 64, sig.global_signature.begin());
    return sig;
}

Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64) {
    auto file = base64_bytes(base64, "public key");
    if (!file) return fail(file.error());
    // The parser copies what it keeps, so viewing the local buffer is enough. Base64 is decoded
    // twice in all: here for the whole file, then for the lines inside it.
    return parse_minisign_public_key(
        std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<MinisignSignature> decode_minisign_signature(std::string_view base64) {
    auto file = base64_bytes(base64, "signature");
    if (!file) return fail(file.error());
    return parse_minisign_signature(
        std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::string_view data) {
    init_sodium();
    if (auto s = check_key_id(key, signature); !s) return s;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    if (signature.prehashed) {
        // The signature covers the full 64-byte digest as its message, so a shorter output would
        // never verify.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
        if (auto s = check_data(key, signature, digest.data(), digest.size()); !s) return s;
    } else if (auto s = check_data(key, signature, bytes, data.size()); !s) {
        return s;
    }
    return check_global(key, signature);
}

Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                            const std::filesystem::path& file) {
    init_sodium();
    if (auto s = check_key_id(key, signature); !s) return s;
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("Signature verification failed: cannot read " + file.string());
    if (!signature.prehashed) {
        std::error_code ec;
        auto size = std::filesystem::file_size(file, ec);
        if (ec) return fail("Signature verification failed: cannot read " + file.string());
        // Checked before the buffer below is allocated at the file's size.
        if (size > kLegacyFileLimit)
            return fail("Signature verification failed: the file is too large");
        std::string data(static_cast<std::size_t>(size), '\0');
        if (!in.read(data.data(), static_cast<std::streamsize>(data.size()))) {
            return fail("Signature verification failed: cannot read " + file.string());
        }
        return verify_minisign(key, signature, data);
    }
    // Hashing in blocks keeps memory at 64 KiB whatever the file's size, and gives the same digest
    // as the one-call hash in verify_minisign.
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> block(64 * 1024);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        auto got = in.gcount();
        // The last read usually comes up short and sets the fail bit, yet its bytes count: 150000
        // bytes arrive as 65536, 65536 and 18928.
        if (got > 0) {
            crypto_generichash_update(&state, reinterpret_cast<const std::uint8_t*>(block.data()),
                                      static_cast<unsigned long long>(got));
        }
    }
    // The loop also ends with eof and fail set after a complete read, so only the bad bit tells a
    // read error.
    if (in.bad()) return fail("Signature verification failed: cannot read " + file.string());
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    if (auto s = check_data(key, signature, digest.data(), digest.size()); !s) return s;
    return check_global(key, signature);
}

}  // namespace zonvo
