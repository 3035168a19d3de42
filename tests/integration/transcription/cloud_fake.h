#pragma once
// What the cloud-client suites share: one fake service per test, the environment pointing every
// client at it, and readers for what the fake recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fake_https_server.h"
#include "test_ca.h"
#include "transcription/service_endpoints.h"

namespace zonvo::testing {

class CloudFakeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const TlsFiles& ca = shared_test_ca();  // before the shared client is built
        server_ =
            std::make_unique<FakeHttpsServer>(ca, scripted({FakeReply::text(500, "no script")}));
        for (const char* v :
             {kGroqBaseUrlVariable, kDeepgramBaseUrlVariable, kServiceBaseUrlVariable}) {
            ::setenv(v, server_->base_url().c_str(), 1);
        }
    }
    void TearDown() override {
        server_.reset();
        for (const char* v :
             {kGroqBaseUrlVariable, kDeepgramBaseUrlVariable, kServiceBaseUrlVariable})
            ::unsetenv(v);
    }
    void script(std::vector<FakeReply> replies) {
        server_->set_handler(scripted(std::move(replies)));
    }
    std::vector<RecordedRequest> requests() const { return server_->requests(); }
    FakeHttpsServer& server() { return *server_; }

    // Each attempt after the first must start at least the back-off after the one before.
    static void expect_backoff(const std::vector<RecordedRequest>& r) {
        const long waits[] = {0, 500, 1000, 2000};
        for (std::size_t i = 1; i < r.size() && i < 4; ++i) {
            auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(r[i].received_at -
                                                                             r[i - 1].received_at);
            EXPECT_GE(gap.count(), waits[i]) << "before attempt " << i;
        }
    }

  private:
    std::unique_ptr<FakeHttpsServer> server_;
};

// Bytes that a text-minded transfer would damage: zeros, line breaks, every byte value.
inline std::vector<std::uint8_t> sample_audio(std::size_t n = 3000) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xff);
    const char riff[] = "RIFF\r\n\0\r\n";
    for (std::size_t i = 0; i < sizeof riff && i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(riff[i]);
    return bytes;
}

inline std::string as_string(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

}  // namespace zonvo::testing
