/*
 * Makes short-lived certificates by running the openssl command line: a self-signed CA, then a
 * server key and a request which that CA signs. make_test_ca takes both steps,
 * issue_server_certificate only the second with a CA made earlier. shared_test_ca keeps one set in
 * a function static, whose destructor deletes the folder.
 */
#include "test_ca.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace zonvo::testing {

namespace fs = std::filesystem;

namespace {

// Quoted for the shell that std::system starts, so spaces in a path do no harm; the path itself
// must hold no single quote.
std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

void run(const std::string& command) {
    std::string full = command + " >/dev/null 2>&1";
    if (std::system(full.c_str()) != 0) throw std::runtime_error("openssl failed: " + command);
}

struct SharedCa {
    fs::path dir;
    TlsFiles files;
    SharedCa() {
        // mkdtemp replaces the X characters in place, so the string has to be writable and holds
        // the real folder name afterwards.
        std::string pattern = (fs::temp_directory_path() / "zonvo-test-ca-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a folder for the test CA");
        dir = pattern;
        files = make_test_ca(dir);
        ::setenv("ZONVO_CA_BUNDLE", files.ca_cert.c_str(), 1);
    }
    ~SharedCa() {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

}  // namespace

namespace {

// With -nodes the key is written unencrypted, so openssl does not stop to ask for a pass phrase.
const std::string kCurve = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

// The CA's key lies beside its certificate.
fs::path ca_key_of(const TlsFiles& ca) {
    return ca.ca_cert.parent_path() / "ca.key";
}

void sign_server_certificate(const TlsFiles& f, const fs::path& ca_key, std::string_view names) {
    const fs::path dir = f.server_cert.parent_path();
    const fs::path csr = dir / "server.csr", ext = dir / "server.ext";
    {
        // The inner scope closes the stream, so the extensions are on disk before openssl reads
        // them.
        std::ofstream out(ext);
        out << "subjectAltName=" << names << "\n"
            << "basicConstraints=critical,CA:FALSE\n"
               "keyUsage=critical,digitalSignature\n"
               "extendedKeyUsage=serverAuth\n";
    }
    run("openssl req" + kCurve + " -keyout " + quoted(f.server_key) + " -out " + quoted(csr) +
        " -subj '/CN=127.0.0.1'");
    // The alternative names come from the extension file, not from the request, which carries only
    // the subject.
    run("openssl x509 -req -in " + quoted(csr) + " -CA " + quoted(f.ca_cert) + " -CAkey " +
        quoted(ca_key) + " -CAcreateserial -out " + quoted(f.server_cert) + " -days 2 -extfile " +
        quoted(ext));
}

}  // namespace

TlsFiles make_test_ca(const fs::path& dir, std::string_view common_name) {
    fs::create_directories(dir);
    TlsFiles f{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    run("openssl req -x509" + kCurve + " -keyout " + quoted(ca_key_of(f)) + " -out " +
        quoted(f.ca_cert) + " -days 2 -subj '/CN=" + std::string(common_name) + "'" +
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    sign_server_certificate(f, ca_key_of(f), "IP:127.0.0.1,DNS:localhost");
    return f;
}

TlsFiles issue_server_certificate(const TlsFiles& ca, const fs::path& dir,
                                  std::string_view alt_names) {
    fs::create_directories(dir);
    TlsFiles f{ca.ca_cert, dir / "server.pem", dir / "server.key"};
    sign_server_certificate(f, ca_key_of(ca), alt_names);
    return f;
}

const TlsFiles& shared_test_ca() {
    // Built on the first call; if the constructor throws, the next call tries again.
    static SharedCa ca;
    return ca.files;
}

}  // namespace zonvo::testing
