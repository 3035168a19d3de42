// Model downloads against a loopback HTTPS server with a test certificate authority: progress,
// verification and installation, each failure with its text and what it leaves on disk, and one
// download at a time.
#include "transcription/model_download.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <future>

#include "app_fixture.h"
#include "fake_https_server.h"
#include "process_log.h"
#include "transcription/model_files.h"

namespace zonvo {
namespace {

namespace fs = std::filesystem;
using testing::FakeHttpsServer;
using testing::FakeReply;
using testing::RecordedRequest;

// Runs `download_model` against a local HTTPS server whose address `serve` puts into an
// environment variable, so `serve` has to come before the download. A test chooses the handler
// that answers and passes the digest of the body it serves, or leaves the digest out so that
// verification fails. It then checks the returned path or error text, the recorded events, the
// requests the server saw and the files left in the models folder.
constexpr const char* kTiny = "ggml-tiny.en-q5_1.bin";
constexpr const char* kSmall = "ggml-small.en-q5_1.bin";

// Gives the digest as 64 lower-case hex digits, the form in which the mismatch message quotes it.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // Two digits and the closing zero; `%02x` keeps the leading zero of small bytes, so 10
        // becomes "0a".
        char b[3];
        std::snprintf(b, sizeof b, "%02x", digest[i]);
        hex += b;
    }
    return hex;
}

// Makes the same bytes for the same length on each run, from a generator with a fixed start, so
// digests and comparisons are repeatable. The multiplication wraps at 32 bits by design.
std::string model_bytes(std::size_t n) {
    std::string out(n, '\0');
    std::uint32_t x = 7;
    for (auto& c : out) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // cycles. The first step gives 3429651764, whose top byte is 204.
        c = static_cast<char>(x >> 24);
    }
    return out;
}

// A file that is missing reads as an empty string rather than an error, so comparing with a
// non-empty text also shows that the file exists.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The body in pieces, announced or chunked.
FakeReply body_reply(std::string body, bool announce_length, std::size_t piece = 64 * 1024) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (announce_length)
        headers.emplace_back("Content-Length", std::to_string(body.size()));
    else
        headers.emplace_back("Transfer-Encoding", "chunked");
    // The body's size has gone into the headers before the body is moved into the lambda. The
    // lambda owns it from then on, so the reply does not depend on this function's parameter.
    return FakeReply::streamed(
        200, headers, [body = std::move(body), announce_length, piece](const auto& write) {
            // With pieces of 65,536 bytes, a body of 1,000,000 goes out as 15 full pieces and one
            // of 16,960. An empty body sends no piece here.
            for (std::size_t at = 0; at < body.size(); at += piece) {
                auto part = std::string_view(body).substr(at, piece);
                if (announce_length) {
                    if (!write(part)) return;
                } else {
                    char size[32];
                    // A chunk starts with its length in hex: 65,536 bytes are announced as
                    // "10000".
                    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
                    if (!write(std::string(size) + std::string(part) + "\r\n")) return;
                }
            }
            // The chunk of length zero ends the body; without it the client could not tell a
            // finished body from a cut connection.
            if (!announce_length) write("0\r\n\r\n");
        });
}

FakeReply redirect_to(std::string location) {
    FakeReply r = FakeReply::text(302, "");
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

class ModelDownloadTest : public testing::AppFixture {
  protected:
    // The shared client trusts the test CA from its first request on.
    ModelDownloadTest() { (void)testing::shared_test_ca(); }
    // The environment belongs to the whole process, so a variable left behind would point later
    // tests at a server that is gone.
    ~ModelDownloadTest() override { ::unsetenv(kModelBaseUrlVariable); }

    // Replaces the server of an earlier call and points the variable at the new one. By default
    // the server's certificate comes from the authority the client trusts; a test passes other
    // files to be refused.
    void serve(testing::FakeHandler handler,
               const testing::TlsFiles& tls = testing::shared_test_ca()) {
        server_ = std::make_unique<FakeHttpsServer>(tls, std::move(handler));
        ::setenv(kModelBaseUrlVariable, server_->base_url().c_str(), 1);
    }

    // An earlier, verified model that no failed download may touch.
    void place_earlier_model(const char* file = kTiny) {
        fs::create_directories(models_folder());
        std::ofstream(models_folder() / file) << "earlier verified model";
    }
    // Checks both halves of a failed download's promise: the old content is still there and no
    // temporary file lies beside it.
    void expect_earlier_model_untouched(const char* file = kTiny) {
        EXPECT_EQ(read_file(models_folder() / file), "earlier verified model");
        EXPECT_FALSE(fs::exists(models_folder() / (std::string(file) + ".tmp")));
    }

    // Makes verification pass for a generated body. Without these options the download expects the
    // digest quoted in the mismatch messages, which the generated bodies do not have.
    ModelDownloadOptions with_digest(std::string_view body) {
        ModelDownloadOptions o;
        o.expected_digest = sha256_hex(body);
        return o;
    }

    std::vector<HeadlessShell::Emitted> progress_events() {
        std::vector<HeadlessShell::Emitted> out;
        for (auto& e : events()) {
            if (e.event == "model-download-progress") out.push_back(e);
        }
        return out;
    }

    std::unique_ptr<FakeHttpsServer> server_;
};

TEST_F(ModelDownloadTest, AnnouncedBodyIsVerifiedThenReplacesTheEarlierModel) {
    const std::string body = model_bytes(1'000'000);
    serve([&](const RecordedRequest&) { return body_reply(body, true); });
    // With a model already in place, the test covers replacing a file and not just creating one.
    place_earlier_model();

    auto path = download_model(app_, with_digest(body));
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, models_folder() / kTiny);
    EXPECT_EQ(read_file(*path), body);
    EXPECT_FALSE(fs::exists(models_folder() / "ggml-tiny.en-q5_1.bin.tmp"));

    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/resolve/main/ggml-tiny.en-q5_1.bin");

    auto progress = progress_events();
    ASSERT_GE(progress.size(), 2u);
    int last = 0;
    // The last progress event is left out because it is the closing one and repeats 100, which
    // would break the strict rise. The percent is rounded down: 65,536 of 1,000,000 bytes give 6.
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
        const auto& p = progress[i].payload;
        EXPECT_EQ(p["total"], 1'000'000);
        EXPECT_GT(p["percent"].get<int>(), last) << "percents only go up";
        last = p["percent"].get<int>();
        EXPECT_EQ(p["percent"].get<int>(),
                  static_cast<int>(p["downloaded"].get<std::uint64_t>() * 100 / 1'000'000));
    }
    // The event before the closing one has already reached 100, as the length was announced
    // correctly.
    EXPECT_EQ(last, 100);
    auto all = events();
    // The order at the end is fixed: closing progress, verifying, complete. The complete event
    // carries the path of the installed file.
    ASSERT_GE(all.size(), 3u);
    const std::size_t n = all.size();
    EXPECT_EQ(all[n - 3].event, "model-download-progress");
    EXPECT_EQ(
        to_json_text(all[n - 3].payload),
        R"({"model":"ggml-tiny.en-q5_1.bin","downloaded":1000000,"total":1000000,"percent":100})");
    EXPECT_EQ(all[n - 2].event, "model-download-verifying");
    EXPECT_EQ(to_json_text(all[n - 2].payload), R"({"model":"ggml-tiny.en-q5_1.bin"})");
    EXPECT_EQ(all[n - 1].event, "model-download-complete");
    EXPECT_EQ(to_json_text(all[n - 1].payload),
              to_json_text(Json{{"model", kTiny}, {"path", (models_folder() / kTiny).string()}}));
}

TEST_F(ModelDownloadTest, WithoutALengthTheNominalSizeStandsInForTheTotal) {
    const std::string body = model_bytes(1'000'000);
    serve([&](const RecordedRequest&) { return body_reply(body, false); });

    auto path = download_model(app_, with_digest(body));
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(read_file(*path), body);
    auto progress = progress_events();
    ASSERT_FALSE(progress.empty());
    // 1,000,000 of a nominal 31,000,000 bytes: 3 percent at most, then the closing 100.
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
        EXPECT_EQ(progress[i].payload["total"], 31'000'000);
        EXPECT_LE(progress[i].payload["percent"].get<int>(), 3);
    }
    // The closing event reports the nominal total as downloaded, although just 1,000,000 bytes
    // arrived.
    EXPECT_EQ(
        to_json_text(progress.back().payload),
        R"({"model":"ggml-tiny.en-q5_1.bin","downloaded":31000000,"total":31000000,"percent":100})");
}

TEST_F(ModelDownloadTest, RedirectsAreFollowedToHttpsOnly) {
    const std::string body = model_bytes(200'000);
    // Captured by reference and filled in after `serve`, because the server's address is known
    // only once it runs. The first request comes later, in `download_model`.
    std::string base;
    serve([&](const RecordedRequest& r) {
        return r.target.starts_with("/resolve/") ? redirect_to(base + "/cdn/model.bin")
                                                 : body_reply(body, true);
    });
    base = server_->base_url();
    auto path = download_model(app_, with_digest(body));
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(read_file(*path), body);
    ASSERT_EQ(server_->requests().size(), 2u);
    EXPECT_EQ(server_->requests()[1].target, "/cdn/model.bin");
}

struct FailureCase {
    const char* name;
    testing::FakeHandler handler;
    std::string error_prefix;
    bool whole_text = false;  // the prefix is the whole error text
};

TEST_F(ModelDownloadTest, FailuresLeaveTheEarlierModelAndNoTemporaryFile) {
    const std::string body = model_bytes(500'000);
    // The start of the text tells how far the download got: "Failed to start download" before an
    // answer, "Download failed with status" for an error status, "Download error" once the body
    // had begun. Texts that hold the system's or library's own wording are compared by their start
    // alone.
    const FailureCase cases[] = {
        {"not found", [](auto&) { return FakeReply::text(404, "no such model"); },
         "Download failed with status: 404 Not Found", true},
        {"server error", [](auto&) { return FakeReply::text(503, ""); },
         "Download failed with status: 503 Service Unavailable", true},
        {"cut mid-body",
         [&](auto&) {
             return FakeReply::slow_body(200, body.substr(0, 200'000),
                                         std::chrono::milliseconds(20));
         },
         "Download error: "},
        {"connection reset before an answer", [](auto&) { return FakeReply::reset(); },
         "Failed to start download: "},
        {"redirect to plain http",
         [](auto&) { return redirect_to("http://127.0.0.1:1/resolve/main/x.bin"); },
         "Failed to start download: "},
        {"wrong digest", [&](auto&) { return body_reply(body, true); },
         "Model verification failed: hash mismatch. Expected "
         "c77c5766f1cef09b6b7d47f21b546cbddd4157886b3b5d6d4f709e91e66c7c2b but got " +
             sha256_hex(body) + ". The download may be corrupted - please try again.",
         true},
    };
    // Each case gets its own server, a freshly written earlier model and a new mark in the log, so
    // nothing from the case before can satisfy its checks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.handler);
        place_earlier_model();
        testing::LogFile::instance().mark();
        auto out = download_model(app_);  // the digest held for the real file
        ASSERT_FALSE(out.has_value());
        if (c.whole_text)
            EXPECT_EQ(out.error(), c.error_prefix);
        else
            EXPECT_TRUE(out.error().starts_with(c.error_prefix)) << out.error();
        expect_earlier_model_untouched();
        // The log names the failure and its cause, as the page does.
        const std::string logged = testing::LogFile::instance().since_mark();
        EXPECT_NE(logged.find("Model download failed"), std::string::npos) << logged;
        // For the digest mismatch, the part before ". Expected" is looked for in the log. The
        // other texts lack that phrase, so `find` returns `npos` and `substr` keeps the whole
        // prefix.
        EXPECT_NE(logged.find(c.error_prefix.substr(0, c.error_prefix.find(". Expected"))),
                  std::string::npos)
            << logged;
        server_.reset();
    }
}

TEST_F(ModelDownloadTest, ADigestMismatchIsReportedAfterVerifyingAndNeverCompletes) {
    const std::string body = model_bytes(100'000);
    serve([&](auto&) { return body_reply(body, true); });
    ASSERT_FALSE(download_model(app_).has_value());
    std::vector<std::string> names;
    // Progress events are skipped because their number depends on how the body arrives. What
    // remains must be verifying alone, so a complete event would fail the test.
    for (auto& e : events()) {
        if (e.event != "model-download-progress") names.push_back(e.event);
    }
    EXPECT_EQ(names, std::vector<std::string>{"model-download-verifying"});
}

TEST_F(ModelDownloadTest, ServersOutsideTheTrustedAuthoritiesAreRefused) {
    // A second authority that the client does not know signs this server's certificate. The
    // connection fails during the TLS handshake, so the server never sees a request.
    const auto other_ca = testing::make_test_ca(home_.root() / "other-ca", "Unknown CA");
    serve([](auto&) { return FakeReply::text(200, "x"); }, other_ca);
    auto untrusted = download_model(app_);
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_TRUE(untrusted.error().starts_with("Failed to start download: ")) << untrusted.error();
    EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();
    EXPECT_TRUE(server_->requests().empty());

    // This server's certificate would be accepted, but the variable is then overwritten with a
    // plain http address on the same port. The refusal is thus due to the scheme.
    serve([](auto&) { return FakeReply::text(200, "x"); });
    ::setenv(kModelBaseUrlVariable, ("http://127.0.0.1:" + std::to_string(server_->port())).c_str(),
             1);
    auto plain = download_model(app_);
    ASSERT_FALSE(plain.has_value());
    EXPECT_TRUE(plain.error().starts_with("Failed to start download: ")) << plain.error();
    EXPECT_TRUE(server_->requests().empty());
    EXPECT_FALSE(fs::exists(models_folder() / "ggml-tiny.en-q5_1.bin.tmp"));
}

TEST_F(ModelDownloadTest, TooLittleFreeSpaceStopsBeforeAnythingIsCreated) {
    serve([](auto&) { return FakeReply::text(200, "x"); });
    struct Case {
        const char* mode;
        std::uint64_t free_bytes;
        std::string error;
    };
    // The need is the nominal size plus a tenth: 34,100,000 bytes for speed, 209,000,000 for
    // quality. The message divides by 1,048,576 and rounds down, so a lack of one byte shows 32 MB
    // on both sides, and 1,048,575 free bytes show as 0 MB.
    const Case cases[] = {
        {"speed", 34'099'999,
         "Not enough disk space. Need 32 MB but only 32 MB available. Please free up some space "
         "and try again."},
        {"quality", 1'048'575,
         "Not enough disk space. Need 199 MB but only 0 MB available. Please free up some space "
         "and try again."},
    };
    for (const auto& c : cases) {
        set_setting("local_model_mode", Json(c.mode));
        ModelDownloadOptions options;
        std::optional<fs::path> asked;
        // Stands in for the system's answer and notes which folder was asked about. That folder
        // need not exist yet, as the check below shows.
        options.free_space = [&](const fs::path& folder) -> std::optional<std::uint64_t> {
            asked = folder;
            return c.free_bytes;
        };
        auto out = download_model(app_, options);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), c.error);
        EXPECT_EQ(asked, models_folder());
        EXPECT_FALSE(fs::exists(models_folder())) << "not even the models folder is made";
    }
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(ModelDownloadTest, EnoughOrUnknownFreeSpaceLetsTheDownloadGoOn) {
    const std::string body = model_bytes(10'000);
    serve([&](auto&) { return body_reply(body, true); });
    // Exactly 34,100,000 bytes are enough, and an empty value means the free space is unknown,
    // which does not stop the download. The second round installs over the file of the first.
    for (std::optional<std::uint64_t> free_bytes :
         {std::optional<std::uint64_t>(34'100'000), std::optional<std::uint64_t>()}) {
        auto options = with_digest(body);
        options.free_space = [&](const fs::path&) { return free_bytes; };
        auto out = download_model(app_, options);
        EXPECT_TRUE(out.has_value()) << out.error();
    }
}

TEST_F(ModelDownloadTest, QualityModeFetchesTheSmallModel) {
    const std::string body = model_bytes(10'000);
    serve([&](auto&) { return body_reply(body, true); });
    set_setting("local_model_mode", Json("quality"));
    // The speed model is there to show that a download in quality mode leaves the other mode's
    // file alone.
    place_earlier_model(kTiny);
    auto out = download_model(app_, with_digest(body));
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(*out, models_folder() / kSmall);
    EXPECT_EQ(server_->requests().at(0).target, "/resolve/main/ggml-small.en-q5_1.bin");
    expect_earlier_model_untouched(kTiny);
}

TEST_F(ModelDownloadTest, AModelsPathThatIsNoFolderIsReported) {
    serve([](auto&) { return FakeReply::text(200, "x"); });
    fs::create_directories(models_folder().parent_path());
    // A plain file takes the folder's name, so creating the folder fails before a request is sent.
    std::ofstream(models_folder()) << "a file where the folder belongs";
    auto out = download_model(app_);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "Failed to create models directory: Not a directory");
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(ModelDownloadTest, ASecondDownloadWhileOneRunsIsRefused) {
    const std::string body = model_bytes(400'000);
    // Two signals hold the first download in mid-body: the handler reports that 200,000 bytes are
    // written, then waits for the test's release before it sends the other 200,000.
    std::promise<void> first_half_sent;
    std::promise<void> release;
    auto released = release.get_future().share();
    serve([&](auto&) {
        return FakeReply::streamed(200, {{"Content-Length", std::to_string(body.size())}},
                                   [&](const auto& write) {
                                       write(std::string_view(body).substr(0, 200'000));
                                       first_half_sent.set_value();
                                       released.wait();
                                       write(std::string_view(body).substr(200'000));
                                   });
    });
    place_earlier_model();

    // `std::launch::async` is needed: a deferred call would not start until `get`, and the wait
    // for the first half would never end.
    auto first =
        std::async(std::launch::async, [&] { return download_model(app_, with_digest(body)); });
    first_half_sent.get_future().wait();
    auto second = download_model(app_, with_digest(body));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "Failed to start download: another model download is still running");
    // The verified model stays in place while the first download writes its temporary file.
    EXPECT_EQ(read_file(models_folder() / kTiny), "earlier verified model");

    // The release must come before `get`, since the first download cannot finish while the handler
    // is waiting.
    release.set_value();
    auto done = first.get();
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(read_file(models_folder() / kTiny), body);
    // One request in total shows that the refused download never reached the server.
    EXPECT_EQ(server_->requests().size(), 1u);

    // Once it is over, downloads may start again.
    serve([&](auto&) { return body_reply(body, true); });
    // A new server is used because the first handler sets its promise on each request, and a
    // promise can be set only once.
    EXPECT_TRUE(download_model(app_, with_digest(body)).has_value());
}

TEST_F(ModelDownloadTest, TheCommandRunsAsynchronouslyAndRepliesWithTheErrorText) {
    const std::string body = model_bytes(50'000);
    serve([&](auto&) { return body_reply(body, true); });
    // The command takes no digest from the test, so the generated body has to fail verification.
    // The error text comes back as a JSON string, which is why the expected text goes through
    // `to_json_text`.
    auto reply = invoke("download_local_model");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json,
              to_json_text(
                  Json("Model verification failed: hash mismatch. Expected "
                       "c77c5766f1cef09b6b7d47f21b546cbddd4157886b3b5d6d4f709e91e66c7c2b but got " +
                       sha256_hex(body) + ". The download may be corrupted - please try again.")));
    auto seen = events();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().event, "model-download-verifying");
}

}  // namespace
}  // namespace zonvo
