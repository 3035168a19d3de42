// Its own program: the shared client is built once per process, and here that build fails.
#include <gtest/gtest.h>

#include <fstream>

#include "cloud_fake.h"
#include "transcription/deepgram_batch.h"
#include "transcription/groq_client.h"
#include "transcription/http_client.h"
#include "transcription/llm_request.h"
#include "transcription/service_client.h"

namespace zonvo {
namespace {

// The client is built on first use and the outcome is kept, so the bad bundle has to be in the
// environment before the test calls http_client(). It is set after the base SetUp, which prepares
// the test CA and the fake server.
class FailedClientBuild : public testing::CloudFakeTest {
  protected:
    void SetUp() override {
        CloudFakeTest::SetUp();
        bad_bundle_ = std::filesystem::temp_directory_path() /
                      ("zonvo-bad-ca-" + std::to_string(::getpid()) + ".pem");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // anything reads it.
        std::ofstream(bad_bundle_)
            << "-----BEGIN CERTIFICATE-----\nnot a certificate\n-----END CERTIFICATE-----\n";
        ::setenv(kCaBundleVariable, bad_bundle_.c_str(), 1);
    }
    void TearDown() override {
        std::filesystem::remove(bad_bundle_);
        CloudFakeTest::TearDown();
    }
    std::filesystem::path bad_bundle_;
};

TEST_F(FailedClientBuild, EveryClientFailsAtOnceWithTheSameTextAndSendsNothing) {
    // A reply that would succeed, so a client that sent anyway would show up both in its result
    // and in requests().
    script({testing::FakeReply::json(200, R"({"text":"never"})")});
    auto client = http_client();
    ASSERT_FALSE(client);
    const std::string text = client.error();
    EXPECT_TRUE(text.starts_with("Failed to initialize network client: cannot read CA bundle "))
        << text;
    EXPECT_TRUE(text.ends_with(". Please check your network settings and restart the app."))
        << text;

    auto audio = testing::sample_audio(16);
    auto start = std::chrono::steady_clock::now();
    auto groq = transcribe_groq(audio, "k");
    auto deepgram = transcribe_deepgram(audio, "k");
    auto proxy = transcribe_proxy(audio, "groq");
    auto llm = llm_cleanup_request("p", "k");
    for (const auto* r : {&groq, &deepgram, &proxy}) {
        ASSERT_FALSE(*r);
        // The transcription clients wrap the build error as a network error, while the LLM request
        // returns it unchanged.
        EXPECT_EQ(transcription_error_text(r->error()), "Network error: " + text);
    }
    ASSERT_FALSE(llm);
    EXPECT_EQ(llm.error(), text);
    // The first back-off is 500 ms, so four calls that finish sooner cannot have waited for a
    // retry.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(500));  // no back-off
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(http_client().error(), text);  // kept for the life of the process
}

}  // namespace
}  // namespace zonvo
