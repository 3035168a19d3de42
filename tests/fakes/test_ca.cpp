#include "test_ca.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace zonvo::testing {

namespace fs = std::filesystem;

namespace {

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
        std::string pattern = (fs::temp_directory_path() / "zonvo-test-ca-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a folder for the test CA");
        dir = pattern;
        files = make_test_ca(dir);
        ::setenv("ZONVO_CA_BUNDLE", files.ca_cert.c_str(), 1);
    }
    ~SharedCa() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

}  // namespace

TlsFiles make_test_ca(const fs::path& dir, std::string_view common_name) {
    fs::create_directories(dir);
    TlsFiles f{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    const fs::path ca_key = dir / "ca.key", csr = dir / "server.csr", ext = dir / "server.ext";
    {
        std::ofstream out(ext);
        out << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
               "basicConstraints=critical,CA:FALSE\n"
               "keyUsage=critical,digitalSignature\n"
               "extendedKeyUsage=serverAuth\n";
    }
    const std::string curve = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run("openssl req -x509" + curve + " -keyout " + quoted(ca_key) + " -out " + quoted(f.ca_cert) +
        " -days 2 -subj '/CN=" + std::string(common_name) + "'" +
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    run("openssl req" + curve + " -keyout " + quoted(f.server_key) + " -out " + quoted(csr) +
        " -subj '/CN=127.0.0.1'");
    run("openssl x509 -req -in " + quoted(csr) + " -CA " + quoted(f.ca_cert) + " -CAkey " +
        quoted(ca_key) + " -CAcreateserial -out " + quoted(f.server_cert) + " -days 2 -extfile " +
        quoted(ext));
    return f;
}

const TlsFiles& shared_test_ca() {
    static SharedCa ca;
    return ca.files;
}

}  // namespace zonvo::testing
