/*
 * Checks the parsing and verifying of minisign keys and signatures against key pairs made on the
 * spot with libsodium. TestSigner writes the public key and the signatures as minisign's text
 * files, and check() sends both through the parsers and the verifier, giving back the first error.
 * The tests then damage one thing at a time, such as the data, a line, the algorithm tag or the
 * key, and look for the matching part of the message. The last two tests cover the files wrapped
 * in Base64 once more and a package read from disk.
 */
#include "updater/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace zonvo {
namespace {

// The encoded length from libsodium counts a terminating zero, which is cut off again so that the
// text can be joined to other lines. 74 bytes need 101 characters here and leave 100.
std::string base64(const void* data, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size,
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}
std::string base64(std::string_view text) {
    return base64(text.data(), text.size());
}

// A key pair written in minisign's file formats, signing as minisign does.
struct TestSigner {
    // The id is a random key number that goes into both the key file and each signature file. It
    // tells which key signed but proves nothing by itself.
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    unsigned char id[8];

    TestSigner() {
        // libsodium must be initialised before keys are made. It returns 1 when that has already
        // happened, as with the second signer of a test, so only a negative value is a failure.
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(pk, sk);
        randombytes_buf(id, sizeof id);
    }

    // The encoded line holds the two algorithm bytes, the 8-byte id and the 32-byte key, 42 bytes
    // in all. Another algorithm tag makes a file that differs from a good one in nothing else.
    std::string public_key_file(std::string_view algorithm = "Ed") const {
        std::string bytes(algorithm);
        bytes.append(reinterpret_cast<const char*>(id), 8);
        bytes.append(reinterpret_cast<const char*>(pk), 32);
        return "untrusted comment: minisign public key\n" + base64(bytes) + "\n";
    }

    // Writes four lines: a free comment, the signature, the trusted comment and the global
    // signature. The algorithm argument changes only the tag written into the file, not how the
    // data is signed, so a test can make the two disagree.
    std::string signature_file(std::string_view data, bool prehashed,
                               std::string_view trusted = "timestamp:1\tfile:p",
                               std::string_view algorithm = {}) const {
        unsigned char sig[64];
        if (prehashed) {
            unsigned char digest[64];
            // The pre-hashed form signs the 64-byte BLAKE2b digest, made without a key, instead of
            // the data itself.
            crypto_generichash(digest, sizeof digest,
                               reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                               nullptr, 0);
            crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
        } else {
            crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                                 data.size(), sk);
        }
        // Without an explicit tag the file tells the truth about its form: "ED" for pre-hashed and
        // "Ed" for legacy, which differ only in the case of one letter.
        std::string line(algorithm.empty() ? (prehashed ? "ED" : "Ed") : algorithm);
        line.append(reinterpret_cast<const char*>(id), 8);
        line.append(reinterpret_cast<const char*>(sig), 64);
        // The global signature covers the 64 signature bytes followed by the trusted comment's
        // text, without its "trusted comment: " label. The tag and the id are not part of it.
        std::string global_input(reinterpret_cast<const char*>(sig), 64);
        global_input += trusted;
        unsigned char global[64];
        crypto_sign_detached(global, nullptr,
                             reinterpret_cast<const unsigned char*>(global_input.data()),
                             global_input.size(), sk);
        return "untrusted comment: signature from minisign secret key\n" + base64(line) +
               "\ntrusted comment: " + std::string(trusted) + "\n" + base64(global, 64) + "\n";
    }
};

// The key goes through its text form as well, so each call exercises both parsers before anything
// is verified. The key owner need not be the one who signed.
Status check(const TestSigner& key_owner, const std::string& signature_file,
             std::string_view data) {
    auto key = parse_minisign_public_key(key_owner.public_key_file());
    if (!key) return fail(key.error());
    auto sig = parse_minisign_signature(signature_file);
    if (!sig) return fail(sig.error());
    return verify_minisign(*key, *sig, data);
}

// Lines count from zero and the index must exist in the file. Only text that ends in a newline
// counts as a line, so anything after the last newline is dropped.
std::string replace_line(const std::string& file, std::size_t index, const std::string& line) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = file.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(file.substr(start, end - start));
    }
    lines[index] = line;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

TEST(Minisign, VerifiesBothFormsAndRefusesEveryAlteration) {
    // Each signer draws its own id, so a signature checked against the stranger's key is reported
    // as made with another key and not as a mismatch of the data.
    TestSigner signer, stranger;
    std::string data = "the package bytes\n";
    for (bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed ? "pre-hashed" : "legacy");
        std::string sig = signer.signature_file(data, prehashed);
        EXPECT_TRUE(check(signer, sig, data));
        EXPECT_EQ(parse_minisign_signature(sig)->prehashed, prehashed);
        EXPECT_EQ(parse_minisign_signature(sig)->trusted_comment, "timestamp:1\tfile:p");

        // Changing the trusted comment leaves the signature over the data intact, so only the
        // global signature can reveal it. In the last case the signature file is sound in itself
        // but belongs to other data.
        struct Case {
            const char* name;
            std::string signature;
            std::string data;
            const TestSigner* key;
            std::string error_part;
        } cases[] = {
            {"altered file", sig, data + "x", &signer, "does not match its signature"},
            {"truncated file", sig, data.substr(0, 5), &signer, "does not match its signature"},
            {"another key", sig, data, &stranger, "signed with key"},
            {"altered trusted comment",
             replace_line(sig, 2, "trusted comment: timestamp:1\tfile:evil"), data, &signer,
             "trusted comment was altered"},
            {"signature of other data", signer.signature_file("other", prehashed), data, &signer,
             "does not match its signature"},
        };
        for (const auto& c : cases) {
            auto r = check(*c.key, c.signature, c.data);
            // Fatal, because the error may be read only from a failed result.
            ASSERT_FALSE(r) << c.name;
            EXPECT_NE(r.error().find(c.error_part), std::string::npos)
                << c.name << ": " << r.error();
            EXPECT_TRUE(r.error().starts_with("Signature verification failed")) << c.name;
        }
    }
}

TEST(Minisign, AKeyWithTheRightIdButOtherBytesIsRefused) {
    TestSigner signer, forger;
    // With equal ids the key number no longer tells the two apart, so only the signature check
    // itself can refuse the forgery.
    std::memcpy(forger.id, signer.id, 8);
    auto r = check(signer, forger.signature_file("data", true), "data");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("does not match"), std::string::npos) << r.error();
}

TEST(Minisign, PrehashedFormIsNotAcceptedAsLegacyAndTheOtherWayRound) {
    TestSigner signer;
    // The algorithm bytes are outside the signature, so a swapped tag must make the check fail.
    auto as_legacy = check(signer, signer.signature_file("data", true, "t", "Ed"), "data");
    // This signature was made over the digest, while its tag claims that it covers the data
    // directly.
    EXPECT_FALSE(as_legacy);
    // Here the data was signed directly and the tag claims a digest.
    auto as_prehashed = check(signer, signer.signature_file("data", false, "t", "ED"), "data");
    EXPECT_FALSE(as_prehashed);
}

TEST(Minisign, MalformedKeysAndSignaturesAreRefused) {
    TestSigner signer;
    std::string sig = signer.signature_file("data", true);
    // is_key chooses the parser. The short key and the short signature hold ten bytes, just a tag
    // and an id. The three-line signature has a line of the full 74 bytes (2 + 8 + 64), so the
    // missing fourth line is all that is wrong with it.
    struct Case {
        const char* name;
        std::string text;
        bool is_key;
        std::string error_part;
    } cases[] = {
        {"key: wrong algorithm", signer.public_key_file("Ex"), true, "unsupported algorithm"},
        {"key: no comment line", replace_line(signer.public_key_file(), 0, "comment: x"), true,
         "comment line"},
        {"key: one line", base64("Ed") + "\n", true, "comment line"},
        {"key: not Base64", replace_line(signer.public_key_file(), 1, "RW!!notbase64"), true,
         "not Base64"},
        {"key: short", replace_line(signer.public_key_file(), 1, base64("Ed12345678")), true,
         "wrong length"},
        {"signature: wrong algorithm", signer.signature_file("data", true, "t", "EE"), false,
         "unsupported algorithm"},
        {"signature: three lines",
         "untrusted comment: x\n" + base64(std::string(74, 'a')) + "\ntrusted comment: t\n", false,
         "four lines"},
        {"signature: no trusted comment", replace_line(sig, 2, "comment: t"), false, "four lines"},
        {"signature: short", replace_line(sig, 1, base64("ED12345678")), false, "wrong length"},
        {"signature: short global", replace_line(sig, 3, base64("abc")), false,
         "global signature: wrong length"},
        {"signature: not Base64", replace_line(sig, 1, "%%%"), false, "not Base64"},
    };
    for (const auto& c : cases) {
        // Stays empty when the parser accepts the text. No expected part is empty, so such a case
        // fails the search below instead of passing unnoticed.
        std::string error;
        if (c.is_key) {
            auto r = parse_minisign_public_key(c.text);
            if (!r) error = r.error();
        } else if (auto r = parse_minisign_signature(c.text); !r) {
            error = r.error();
        }
        EXPECT_NE(error.find(c.error_part), std::string::npos) << c.name << ": \"" << error << "\"";
    }
}

TEST(Minisign, KeysAndSignaturesAreReadFromTheBase64OfTheirFiles) {
    TestSigner signer;
    std::string data(100'000, 'z');
    // The whole text file is encoded again, comment lines included, so the key bytes inside are in
    // Base64 twice.
    auto key = decode_minisign_public_key(base64(signer.public_key_file()));
    ASSERT_TRUE(key) << key.error();
    auto sig = decode_minisign_signature(base64(signer.signature_file(data, true)));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_TRUE(verify_minisign(*key, *sig, data));
    EXPECT_FALSE(decode_minisign_public_key("not base64 at all!"));
    // The outer Base64 is valid here, so it is the text inside that must be refused.
    EXPECT_FALSE(decode_minisign_signature(base64("untrusted comment: only one line\n")));
}

TEST(Minisign, FilesAreVerifiedInBothForms) {
    TestSigner signer;
    // The process id in the name keeps test programs that run at the same time out of each other's
    // folder.
    auto dir =
        std::filesystem::temp_directory_path() / ("zonvo-minisign-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto file = dir / "package.tar.gz";
    std::string data;
    for (int i = 0; i < 200'000; ++i)
        data += static_cast<char>(i * 7);  // spans several read blocks
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before it is verified.
    std::ofstream(file, std::ios::binary) << data;
    auto key = *parse_minisign_public_key(signer.public_key_file());
    for (bool prehashed : {true, false}) {
        EXPECT_TRUE(verify_minisign_file(
            key, *parse_minisign_signature(signer.signature_file(data, prehashed)), file));
        // A well-formed signature by the right key over one byte more: it parses, and only the
        // file's content can make the check fail.
        auto other = *parse_minisign_signature(signer.signature_file(data + "!", prehashed));
        EXPECT_FALSE(verify_minisign_file(key, other, file));
    }
    // A file that can't be read must count as a failure, even with a good signature.
    EXPECT_FALSE(verify_minisign_file(
        key, *parse_minisign_signature(signer.signature_file(data, true)), dir / "none"));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zonvo
