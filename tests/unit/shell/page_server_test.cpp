/*
 * Follows a request from its target to the finished answer: resolve_page_path picks a path in a
 * table of embedded files, find_embedded_file and decompress_embedded_file give back its bytes,
 * and serve_page joins status, type, body and content security policy. Expected bytes and hashes
 * are worked out here from the files on disk, so the table is held against its source and not
 * against itself. Most tests use a small fixture table, while the last one walks the front-end
 * build and the program's own table. compose_policy and percent_decode are also tested alone.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/page_server.h"

namespace zonvo {
// Declared outside the unnamed namespace because the definition is linked in from elsewhere;
// inside it the function would have internal linkage and the link would fail.
const EmbeddedFiles& fixture_site_files();

namespace {
namespace fs = std::filesystem;

// Binary mode keeps line endings untranslated, which a byte-for-byte comparison needs. A file that
// cannot be opened yields an empty string and no error.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Computed here independently of the build step.
std::string hash_of(std::string_view bytes) {
    // A SHA-256 digest is 32 bytes, which Base64 turns into 44 characters. EVP_EncodeBlock also
    // writes a terminating NUL, so 45 of the 64 bytes are used, and the length it returns leaves
    // the NUL out. The single quotes are part of how a policy spells a hash source.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    unsigned char b64[64] = {};
    int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

// There is no script-src here, so the composed policy has to gain one at its end. The order of
// directives matters, because the tests below compare the whole policy string.
const std::vector<CspDirective> kPolicy = {
    {"default-src", {"'self'"}},
    {"base-uri", {"'none'"}},
    {"frame-ancestors", {"'none'"}},
    {"object-src", {"'none'"}},
    {"connect-src", {"'self'", "https://api.example.test"}},
    {"img-src", {"'self'", "data:", "asset:"}},
    {"font-src", {"'self'"}},
    {"style-src", {"'self'", "'unsafe-inline'"}},
};

TEST(PageServer, RequestTargetsResolveToTableFiles) {
    struct Case {
        const char* target;
        const char* file;
    };
    // Query, fragment and a trailing slash do not take part in the match, and percent escapes are
    // decoded. A name without its own entry can still match with .html added (/about gives
    // /about.html) or as a folder (/docs gives /docs/index.html). What matches nothing ends at
    // /index.html, so client-side routes load the app.
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/minibar", "/index.html"},  // a route: neither a file, nor .html, nor a folder
        {"/minibar/", "/index.html"},
        {"/settings", "/index.html"},
        {"/app%20icon.png", "/app icon.png"},
        {"/favicon.png?v=2", "/favicon.png"},
        {"/favicon.png#top", "/favicon.png"},
        {"/_app/version.json/", "/_app/version.json"},
        {"/about", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/Favicon.png", "/index.html"},  // exact lookups, case included
        {"/index.html", "/index.html"},
        // Nothing outside the table is reachable, however the path is written.
        {"/../../etc/passwd", "/index.html"},
        {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
        {"/_app/../favicon.png", "/index.html"},
        {"//favicon.png", "/index.html"},
        {"/favicon.png%00", "/index.html"},
        {"/%", "/index.html"},
        {"/%zz", "/index.html"},
    };
    for (const auto& c : cases) {
        auto found = resolve_page_path(fixture_site_files(), c.target);
        ASSERT_TRUE(found.has_value()) << c.target;
        EXPECT_EQ(*found, c.file) << c.target;
    }
}

TEST(PageServer, EveryFileComesBackByteForByte) {
    // This folder has to be the one the fixture table mirrors, or the bytes and the count below
    // will differ.
    const fs::path root = ZONVO_FIXTURE_SITE;
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        ++files;
        // Table paths start with a slash and use forward slashes. generic_string gives that form
        // on Windows too, so the lookup does not depend on the platform.
        std::string path = "/" + fs::relative(e.path(), root).generic_string();
        const EmbeddedFile* f = find_embedded_file(fixture_site_files(), path);
        ASSERT_NE(f, nullptr) << path;
        auto bytes = decompress_embedded_file(*f);
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
        EXPECT_EQ(*bytes, read_bytes(e.path())) << path;
    }
    // The loop shows that each file on disk is in the table; equal counts then rule out table
    // entries that have no file on disk.
    EXPECT_EQ(files, fixture_site_files().files.size());
    EXPECT_EQ(find_embedded_file(fixture_site_files(), "/nothing.js"), nullptr);
}

TEST(PageServer, HtmlAnswersCarryThePolicyWithScriptHashes) {
    const fs::path root = ZONVO_FIXTURE_SITE;
    // Script files in walking order (names without regard to case), then the page's inline scripts
    // exactly as written; the script element with a src has no text and gives no hash.
    std::string expected =
        "default-src 'self'; base-uri 'none'; frame-ancestors 'none'; object-src 'none'; "
        "connect-src 'self' https://api.example.test; img-src 'self' data: asset:; font-src 'self'; "
        "style-src 'self' 'unsafe-inline'; script-src 'self' " +
        hash_of(read_bytes(root / "_app/env.js")) + " " + hash_of(read_bytes(root / "_app/start.js")) + " " +
        hash_of("\n\t\t\t\twindow.booted = true;\n\t\t\t") + " " + hash_of("import \"/_app/start.js\";");

    // All four targets resolve to /index.html, so an unknown route must carry exactly the same
    // policy as the page itself.
    for (const char* target : {"/", "/minibar", "/index.html", "/no/such/page"}) {
        auto r = serve_page(fixture_site_files(), kPolicy, target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.file, "/index.html");
        EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
        ASSERT_TRUE(r.policy.has_value()) << target;
        EXPECT_EQ(*r.policy, expected) << target;
    }
    // Another page gets the script files' hashes but not index.html's inline ones.
    auto about = serve_page(fixture_site_files(), kPolicy, "/about");
    ASSERT_TRUE(about.policy.has_value());
    // Both hashes concern start.js but cover different text: the first is of the inline import
    // statement in index.html, the second of the script file's contents. Only the second belongs
    // in the policy for /about.
    EXPECT_EQ(about.policy->find(hash_of("import \"/_app/start.js\";")), std::string::npos);
    EXPECT_NE(about.policy->find(hash_of(read_bytes(root / "_app/start.js"))), std::string::npos);
}

TEST(PageServer, OtherFilesHaveTheirTypeAndNoPolicy) {
    struct Case {
        const char* target;
        const char* type;
    };
    const Case cases[] = {
        {"/_app/start.js", "text/javascript; charset=utf-8"},
        {"/style.css", "text/css; charset=utf-8"},
        {"/_app/version.json", "application/json"},
        {"/favicon.png", "image/png"},
    };
    for (const auto& c : cases) {
        auto r = serve_page(fixture_site_files(), kPolicy, c.target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.content_type, c.type) << c.target;
        // Only the HTML answers above carry a policy; for scripts, styles, JSON and images the
        // field stays empty instead of holding an empty string.
        EXPECT_FALSE(r.policy.has_value()) << c.target;
    }
    EXPECT_EQ(serve_page(fixture_site_files(), kPolicy, "/_app/version.json").body, R"({"version":"1768228672911"})");
}

TEST(PageServer, PolicyComposition) {
    // The third hash repeats the first to exercise the removal of duplicates. The first check
    // passes no hashes at all and still expects script-src 'self' to be appended.
    const std::string_view hashes[] = {"'sha256-a'", "'sha256-b'", "'sha256-a'"};
    EXPECT_EQ(compose_policy(kPolicy, {}),
              "default-src 'self'; base-uri 'none'; frame-ancestors 'none'; object-src 'none'; "
              "connect-src 'self' https://api.example.test; img-src 'self' data: asset:; font-src 'self'; "
              "style-src 'self' 'unsafe-inline'; script-src 'self'");
    // A configured script-src keeps its place and one 'self'; repeated hashes are listed once.
    std::vector<CspDirective> with_script = {{"script-src", {"'self'", "https://cdn.example.test"}},
                                             {"object-src", {"'none'"}}};
    EXPECT_EQ(compose_policy(with_script, hashes),
              "script-src 'self' https://cdn.example.test 'sha256-a' 'sha256-b'; object-src 'none'");
}

TEST(PageServer, AnEmptyTableAnswersNotFound) {
    // With no entries even the fallback to /index.html has nothing to find, which is the one case
    // here where resolving fails and the answer is 404.
    EmbeddedFiles empty{};
    EXPECT_FALSE(resolve_page_path(empty, "/").has_value());
    auto r = serve_page(empty, kPolicy, "/");
    EXPECT_EQ(r.status, 404);
    EXPECT_FALSE(r.policy.has_value());
}

TEST(PageServer, PercentDecoding) {
    EXPECT_EQ(percent_decode("/app%20icon.png"), "/app icon.png");
    // Hex digits count in either case: 41 is A, and both 4a and 4A are J. Below, a percent sign
    // without two hex digits after it stays as written, so malformed input passes through
    // unchanged and is not an error.
    EXPECT_EQ(percent_decode("%41%4a%4A"), "AJJ");
    EXPECT_EQ(percent_decode("100%"), "100%");
    EXPECT_EQ(percent_decode("%4"), "%4");
    EXPECT_EQ(percent_decode("%g1"), "%g1");
}

// The table compiled into the program holds the front-end build exactly.
TEST(PageServer, TheProgramsTableHoldsTheFrontEndBuild) {
    const fs::path root = ZONVO_FRONTEND_BUILD;
    // The build folder is optional: without its index.html the test is skipped, so the suite can
    // run before the front-end has been built.
    if (!fs::exists(root / "index.html")) GTEST_SKIP() << "no front-end build at " << root;
    std::size_t files = 0;
    std::vector<std::string> script_hashes;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        ++files;
        std::string path = "/" + fs::relative(e.path(), root).generic_string();
        const EmbeddedFile* f = find_embedded_file(embedded_frontend_files(), path);
        ASSERT_NE(f, nullptr) << path << " (rebuild after building the front-end)";
        auto bytes = decompress_embedded_file(*f);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, read_bytes(e.path())) << path;
        // Hashes are taken from the bytes in the table, since those are what the server sends and
        // what the policy has to match.
        if (path.ends_with(".js")) script_hashes.push_back(hash_of(*bytes));
    }
    EXPECT_EQ(files, embedded_frontend_files().files.size());
    auto r = serve_page(embedded_frontend_files(), kPolicy, "/minibar");
    ASSERT_TRUE(r.policy.has_value());
    // Each hash is searched for separately, so the test does not depend on the order in which the
    // scripts are listed.
    for (const auto& h : script_hashes) EXPECT_NE(r.policy->find(h), std::string::npos) << h;
    // This has to be an ASSERT: the next line reads element 0, which must not happen on an empty
    // list.
    ASSERT_EQ(embedded_frontend_files().inline_hashes.size(), 1u);
    EXPECT_EQ(embedded_frontend_files().inline_hashes[0].page, "/index.html");
}

}  // namespace
}  // namespace zonvo
