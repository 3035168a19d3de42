/*
 * Exercises the HTTP layer under transcription: the text made from a status code, the wait before
 * a retry, the sharing of one client between threads, and the streaming of a response. The
 * streaming test scripts a reply on the fixture's fake server, points a request at its address and
 * takes the status, the announced length and the body through callbacks. Its second half reuses
 * the same request with another body callback, so the order of the two sends matters.
 */
#include "transcription/http_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "cloud_fake.h"
#include "transcription/http_status.h"

namespace zonvo {
namespace {

using namespace std::chrono_literals;

TEST(HttpStatusText, UsesTheRegisteredReasonPhrase) {
    EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
    EXPECT_EQ(http_status_text(429), "429 Too Many Requests");
    EXPECT_EQ(http_status_text(413), "413 Content Too Large");
    EXPECT_EQ(http_status_text(501), "501 Not Implemented");
    EXPECT_EQ(http_status_text(418), "418 <unknown status code>");
    EXPECT_EQ(http_status_text(999), "999 <unknown status code>");
}

TEST(RetryDelay, WaitsTheBackOffOfEachAttempt) {
    // Attempts 1 to 3 double the wait from 500 to 2000 ms, while 0, 4 and 100 wait nothing.
    const std::vector<std::pair<std::uint32_t, long>> table = {{0, 0},    {1, 500}, {2, 1000},
                                                               {3, 2000}, {4, 0},   {100, 0}};
    for (auto [attempt, ms] : table)
        EXPECT_EQ(retry_delay_duration(attempt).count(), ms) << attempt;
    auto start = std::chrono::steady_clock::now();
    retry_delay(1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
}

TEST(SharedHttpClient, IsBuiltOnceForEveryThread) {
    testing::shared_test_ca();
    // Every thread writes a slot of its own, so no lock is needed, and the joins come before the
    // slots are read.
    std::vector<HttpClient*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = http_client().value_or(nullptr); });
    }
    for (auto& t : threads) t.join();
    // Without this check, eight failed builds would compare equal as null pointers.
    ASSERT_NE(seen[0], nullptr);
    for (auto* c : seen) EXPECT_EQ(c, seen[0]);
}

class HttpClientStreaming : public testing::CloudFakeTest {};

TEST_F(HttpClientStreaming, HandsTheBodyOverPieceByPieceAndCanStop) {
    std::string big(200'000, 'x');
    script({testing::FakeReply::text(200, big)});
    auto client = http_client();
    ASSERT_TRUE(client) << client.error();
    std::string got;
    std::optional<std::uint64_t> announced;
    HttpRequest request;
    request.method = HttpMethod::Get;
    request.url = server().base_url() + "/file.bin";
    request.on_headers = [&](long status, std::optional<std::uint64_t> length) {
        EXPECT_EQ(status, 200);
        announced = length;
        return true;
    };
    request.on_body = [&](std::string_view chunk) {
        got.append(chunk);
        return true;
    };
    auto whole = (*client)->send(request);
    ASSERT_TRUE(whole) << whole.error().description;
    EXPECT_EQ(got, big);
    EXPECT_EQ(announced, big.size());
    // The pieces went to on_body, so the response's own body stays empty.
    EXPECT_TRUE(whole->body.empty());
    EXPECT_EQ(requests().back().method, "GET");

    // Returning false stops the transfer. The send still yields a response, with the abort told in
    // body_error.
    request.on_body = [](std::string_view) { return false; };
    auto stopped = (*client)->send(request);
    ASSERT_TRUE(stopped);  // the status had arrived
    EXPECT_EQ(stopped->body_error, "transfer aborted by the receiver");
}

}  // namespace
}  // namespace zonvo
