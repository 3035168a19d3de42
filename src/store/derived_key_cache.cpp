/*
 * Turns a passphrase and the salt in a database file's first 16 bytes into the raw key value for
 * SQLCipher, and remembers the last result. The file is read on each call, so a replaced database
 * with another salt misses the cache and is worked out anew. One mutex guards the remembered
 * entry.
 */
#include "store/derived_key_cache.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>

namespace zonvo {

namespace {

// SQLCipher 4's defaults: PBKDF2-HMAC-SHA512, 256,000 rounds, 32-byte key, 16-byte salt at the
// start of the file.
constexpr int kKdfIterations = 256000;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSaltBytes = 16;

struct Entry {
    std::string passphrase;
    std::string salt;
    std::string pragma_value;
};

std::mutex g_mutex;
std::optional<Entry> g_entry;  // the last one: the app has one database and one key
std::atomic<std::size_t> g_computations{0};

std::string to_hex(const unsigned char* bytes, std::size_t n) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

}  // namespace

std::optional<std::string> raw_key_for_file(const std::filesystem::path& path, std::string_view passphrase) {
    std::array<char, kSaltBytes> salt{};
    {
        std::ifstream in(path, std::ios::binary);
        if (!in || !in.read(salt.data(), salt.size())) return std::nullopt;
    }
    // The 15 visible characters and the closing zero byte make 16, the full header of a plain
    // file, which has no salt there.
    if (std::memcmp(salt.data(), "SQLite format 3", 16) == 0) return std::nullopt;
    std::string salt_text(salt.data(), salt.size());

    // Held through the derivation, so a second thread with the same key waits and then finds the
    // entry instead of stretching again.
    std::lock_guard g(g_mutex);
    // CRYPTO_memcmp reads the same length from both sides, so the sizes must match first.
    if (g_entry && g_entry->salt == salt_text && g_entry->passphrase.size() == passphrase.size() &&
        CRYPTO_memcmp(g_entry->passphrase.data(), passphrase.data(), passphrase.size()) == 0) {
        return g_entry->pragma_value;
    }
    std::array<unsigned char, kKeyBytes> key{};
    if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          kKdfIterations, EVP_sha512(), static_cast<int>(key.size()), key.data()) != 1) {
        return std::nullopt;
    }
    g_computations.fetch_add(1);
    // 64 digits of key and 32 of salt, 96 between the quotes.
    std::string value = "x'" + to_hex(key.data(), key.size()) +
                        to_hex(reinterpret_cast<const unsigned char*>(salt.data()), salt.size()) + "'";
    OPENSSL_cleanse(key.data(), key.size());
    if (g_entry) OPENSSL_cleanse(g_entry->pragma_value.data(), g_entry->pragma_value.size());
    g_entry = Entry{std::string(passphrase), salt_text, value};
    return value;
}

std::size_t derived_key_computations() { return g_computations.load(); }

}  // namespace zonvo
