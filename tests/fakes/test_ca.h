#pragma once
// A certificate authority made for one test run with the openssl tool, and a server certificate it
// signed for 127.0.0.1 and localhost, so fake HTTPS servers are checked like real ones.
#include <filesystem>
#include <string_view>

namespace zonvo::testing {

struct TlsFiles {
    std::filesystem::path ca_cert;      // PEM: what a client trusts
    std::filesystem::path server_cert;  // PEM: the server's certificate, signed by the CA
    std::filesystem::path server_key;   // PEM: its private key
};

// Writes a fresh CA and server certificate into `dir` (created when missing). Throws
// std::runtime_error when openssl fails.
TlsFiles make_test_ca(const std::filesystem::path& dir,
                      std::string_view common_name = "Zonvo Test CA");

// A further server certificate from the CA of `ca`, for other names (the subjectAltName value,
// such as "DNS:other.example"), written into `dir`: trusted, but not for 127.0.0.1.
TlsFiles issue_server_certificate(const TlsFiles& ca, const std::filesystem::path& dir,
                                  std::string_view alt_names);

// One CA for the whole test program, in a temporary folder removed at exit. The first call also
// points ZONVO_CA_BUNDLE at it, so call it before the first request of the process.
const TlsFiles& shared_test_ca();

}  // namespace zonvo::testing
