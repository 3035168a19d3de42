#include "shell/loopback_door.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <sstream>
#include <thread>

#include "bridge_test_harness.h"
#include "shell/door_request.h"

namespace zonvo {
const EmbeddedFiles& fixture_site_files();

namespace {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

Result<Json> echo_arguments(Invocation& inv) { return inv.args.value; }
const CommandRow kTable[] = {{"echo_arguments", Runs::Sync, &echo_arguments}};

struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
};

struct DoorFixture {
    explicit DoorFixture(LoopbackDoorLimits limits = {}) : harness(kTable) {
        fs_dir = harness.home.root() / "runtime";
        std::filesystem::create_directories(fs_dir);
        std::filesystem::permissions(fs_dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
        setenv("XDG_RUNTIME_DIR", fs_dir.c_str(), 1);
        LoopbackDoorOptions options;
        options.labels = {"main", "minibar"};
        options.files = &fixture_site_files();
        options.policy = {{"default-src", {"'self'"}}};
        options.app_id = "com.zonvo.test";
        options.limits = limits;
        // The test stands in for the main thread by running posted work at once.
        door = std::make_unique<LoopbackDoor>(harness.hub(), [](std::function<void()> t) { t(); }, options);
        auto s = door->start();
        if (!s) throw std::runtime_error(s.error());
    }
    ~DoorFixture() {
        door.reset();
        unsetenv("XDG_RUNTIME_DIR");
    }

    Reply request(http::verb verb, const std::string& target, std::map<std::string, std::string> headers = {},
                  std::string body = "") {
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), door->port()));
        http::request<http::string_body> req{verb, target, 11};
        req.set(http::field::host, "127.0.0.1:" + std::to_string(door->port()));
        for (const auto& [k, v] : headers) req.set(k, v);
        req.body() = std::move(body);
        req.prepare_payload();
        http::write(socket, req);
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(socket, buffer, res);
        Reply r;
        r.status = static_cast<int>(res.result_int());
        for (const auto& f : res) r.headers[std::string(f.name_string())] = std::string(f.value());
        r.body = res.body();
        return r;
    }

    std::string token(const std::string& label) { return door->tokens().at(label); }

    std::string head(const std::string& request_line, const std::string& more_headers = "") {
        return request_line + "\r\nHost: 127.0.0.1:" + std::to_string(door->port()) + "\r\n" +
               more_headers + "\r\n";
    }

    testing::BridgeHarness harness;
    std::filesystem::path fs_dir;
    std::unique_ptr<LoopbackDoor> door;
};

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A client that sends raw bytes and watches for the door to close, for what a well-behaved HTTP
// client never does: stall, trickle, send twice the same header, stop reading.
class RawClient {
  public:
    explicit RawClient(std::uint16_t port, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receive_buffer > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads what arrives for up to `within`; true once the door has closed the connection.
    bool read_until_closed(std::chrono::milliseconds within) {
        auto end = Clock::now() + within;
        while (!closed_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) break;
            read_once(left);
        }
        return closed_;
    }

    // Reads until `marker` has arrived (true) or the time is up.
    bool read_until(std::string_view marker, std::chrono::milliseconds within) {
        auto end = Clock::now() + within;
        while (received_.find(marker) == std::string::npos && !closed_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) break;
            read_once(left);
        }
        return received_.find(marker) != std::string::npos;
    }

    // True when the door has closed the connection; does not wait.
    bool closed_now() {
        read_once(0ms);
        return closed_;
    }

    const std::string& received() const { return received_; }

  private:
    void read_once(std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
        char buffer[65536];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed_ = true;
            return;
        }
        // Only the start is kept: a stream test reads megabytes it does not look at.
        if (received_.size() < 65536) received_.append(buffer, static_cast<std::size_t>(n));
    }

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string received_;
};

int status_of(const std::string& response) {
    if (!response.starts_with("HTTP/1.1 ")) return 0;
    return std::atoi(response.c_str() + 9);
}

std::size_t open_descriptors() {
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd");
         it != std::filesystem::directory_iterator(); ++it)
        ++n;
    return n;
}

TEST(LoopbackDoor, EveryRequestNeedsAWindowsToken) {
    DoorFixture f;
    struct Case {
        http::verb verb;
        std::string target;
        std::map<std::string, std::string> headers;
        int status;
    };
    const std::string main = f.token("main");
    std::string wrong = main;
    wrong.back() = wrong.back() == 'a' ? 'b' : 'a';
    const Case cases[] = {
        {http::verb::get, "/", {}, 403},
        {http::verb::get, "/minibar", {{"Cookie", "zonvo_token=" + wrong}}, 403},
        {http::verb::get, "/minibar", {{"X-Zonvo-Token", ""}}, 403},
        {http::verb::post, "/__bridge/invoke", {}, 403},
        {http::verb::get, "/__bridge/events", {}, 403},
        {http::verb::get, "/?zonvo_token=" + wrong, {}, 403},
        {http::verb::get, "/minibar", {{"Cookie", "other=1; zonvo_token=" + main}}, 200},
        {http::verb::get, "/minibar", {{"X-Zonvo-Token", main}}, 200},
        // Another site's page reaching the port under its own host name is turned away.
        {http::verb::get, "/", {{"X-Zonvo-Token", main}, {"Host", "evil.example:80"}}, 403},
        {http::verb::post, "/", {{"X-Zonvo-Token", main}}, 405},
    };
    for (const auto& c : cases) EXPECT_EQ(f.request(c.verb, c.target, c.headers).status, c.status) << c.target;
}

TEST(LoopbackDoor, TheTokenInTheAddressBecomesACookie) {
    DoorFixture f;
    auto r = f.request(http::verb::get, "/minibar?x=1&zonvo_token=" + f.token("minibar") + "&y=2");
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.headers["Location"], "/minibar?x=1&y=2");
    EXPECT_EQ(r.headers["Set-Cookie"], "zonvo_token=" + f.token("minibar") + "; HttpOnly; SameSite=Strict; Path=/");
}

TEST(LoopbackDoor, TheTokenRedirectStaysOnOurOrigin) {
    DoorFixture f;
    const std::string token = "zonvo_token=" + f.token("main");
    struct Case {
        std::string path;
        int status;
        std::string location;
    };
    const Case cases[] = {
        {"/", 303, "/"},
        {"/minibar", 303, "/minibar"},
        {"/%2F%2Fevil.example/x", 303, "/%2F%2Fevil.example/x"},  // one path of ours
        {"//evil.example/x", 400, ""},
        {"///evil.example", 400, ""},
        {"/\\evil.example/x", 400, ""},  // browsers read "\" as "/"
        {"http://evil.example/x", 400, ""},
    };
    for (const auto& c : cases) {
        RawClient client(f.door->port());
        ASSERT_TRUE(client.send(
            f.head("GET " + c.path + "?" + token + " HTTP/1.1", "Connection: close\r\n")));
        client.read_until_closed(5s);
        const std::string& r = client.received();
        EXPECT_EQ(status_of(r), c.status) << c.path << "\n" << r;
        if (c.status == 303) {
            EXPECT_NE(r.find("\r\nLocation: " + c.location + "\r\n"), std::string::npos) << c.path;
        } else {
            EXPECT_EQ(r.find("Location:"), std::string::npos) << c.path;
            EXPECT_EQ(r.find("Set-Cookie:"), std::string::npos) << c.path;
        }
    }
}

TEST(LoopbackDoor, HostAndOriginAreCheckedOnEveryRoute) {
    DoorFixture f;
    const std::string port = std::to_string(f.door->port());
    const std::string main = "X-Zonvo-Token: " + f.token("main") + "\r\n";
    struct Case {
        std::string what;
        std::string request_line;
        std::string headers;
        int status;
    };
    const Case cases[] = {
        {"a second Host naming another site", "GET /minibar HTTP/1.1",
         main + "Host: evil.example\r\n", 400},
        {"a second Host naming us again", "GET /minibar HTTP/1.1",
         main + "Host: 127.0.0.1:" + port + "\r\n", 400},
        {"an event stream for another site's page", "GET /__bridge/events HTTP/1.1",
         main + "Origin: http://evil.example\r\n", 403},
        {"an event stream for a page of a sandboxed frame", "GET /__bridge/events HTTP/1.1",
         main + "Origin: null\r\n", 403},
        {"an invoke with two origins", "POST /__bridge/invoke HTTP/1.1",
         main + "Origin: http://127.0.0.1:" + port +
             "\r\nOrigin: http://evil.example\r\nContent-Length: 0\r\n",
         403},
        {"an event stream of our own origin", "GET /__bridge/events HTTP/1.1",
         main + "Origin: http://127.0.0.1:" + port + "\r\n", 200},
    };
    for (const auto& c : cases) {
        RawClient client(f.door->port());
        ASSERT_TRUE(client.send(f.head(c.request_line, c.headers)));
        client.read_until("\r\n\r\n", 5s);
        EXPECT_EQ(status_of(client.received()), c.status) << c.what << "\n" << client.received();
    }
}

TEST(LoopbackDoor, TheTokenIsCheckedBeforeAnyBodyIsRead) {
    LoopbackDoorLimits limits;
    limits.invoke_body_limit = 64 * 1024;
    DoorFixture f(limits);
    const std::string main = "X-Zonvo-Token: " + f.token("main") + "\r\n";
    struct Case {
        std::string what;
        std::string request_line;
        std::string headers;
        int status;
    };
    // Only heads are sent: an answer proves the door did not wait for the body.
    const Case cases[] = {
        {"an upload without a token", "POST /__bridge/invoke HTTP/1.1",
         "Content-Length: 15000000\r\n", 403},
        {"an upload to a page without a token", "POST / HTTP/1.1", "Content-Length: 15000000\r\n",
         403},
        {"a chunked upload without a token", "POST /__bridge/invoke HTTP/1.1",
         "Transfer-Encoding: chunked\r\n", 403},
        {"an invoke over the limit", "POST /__bridge/invoke HTTP/1.1",
         main + "Content-Length: 65537\r\n", 413},
        {"an upload to a page", "POST /minibar HTTP/1.1", main + "Content-Length: 15000000\r\n",
         405},
    };
    for (const auto& c : cases) {
        RawClient client(f.door->port());
        ASSERT_TRUE(client.send(f.head(c.request_line, c.headers)));
        EXPECT_TRUE(client.read_until_closed(5s)) << c.what;
        EXPECT_EQ(status_of(client.received()), c.status) << c.what << "\n" << client.received();
    }

    // A chunked body is cut off at the limit too, and one at the limit is taken.
    RawClient chunked(f.door->port());
    ASSERT_TRUE(chunked.send(
        f.head("POST /__bridge/invoke HTTP/1.1", main + "Transfer-Encoding: chunked\r\n")));
    for (int i = 0; i < 20 && !chunked.closed_now(); ++i) {
        if (!chunked.send("1000\r\n" + std::string(0x1000, 'x') + "\r\n")) break;
    }
    EXPECT_TRUE(chunked.read_until_closed(5s));
    EXPECT_EQ(status_of(chunked.received()), 413) << chunked.received();

    std::string padding(64 * 1024 - 50, ' ');
    std::string body = R"({"id":1,"cmd":"echo_arguments","args":{"a":1}})";
    body += padding.substr(0, 64 * 1024 - body.size());
    auto r =
        f.request(http::verb::post, "/__bridge/invoke", {{"X-Zonvo-Token", f.token("main")}}, body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"kind":"reply","id":1,"ok":true,"value":{"a":1}})");
}

TEST(LoopbackDoor, SlowAndIdleConnectionsAreClosed) {
    LoopbackDoorLimits limits;
    limits.head_timeout = 400ms;
    limits.idle_timeout = 2500ms;
    limits.body_timeout = 400ms;
    DoorFixture f(limits);

    RawClient silent(f.door->port());
    EXPECT_TRUE(silent.read_until_closed(5s)) << "a connection that never sends";

    RawClient trickling(f.door->port());
    ASSERT_TRUE(trickling.send("GET /minibar HTTP/1.1\r\n"));
    auto began = Clock::now();
    while (!trickling.closed_now() && Clock::now() - began < 5s) {
        if (!trickling.send("X-Slow: 1\r\n")) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(trickling.read_until_closed(1s)) << "a head that trickles in";

    RawClient half_body(f.door->port());
    ASSERT_TRUE(
        half_body.send(f.head("POST /__bridge/invoke HTTP/1.1",
                              "X-Zonvo-Token: " + f.token("main") + "\r\nContent-Length: 100\r\n") +
                       "{\"id\":1,"));
    EXPECT_TRUE(half_body.read_until_closed(5s)) << "a body that stops half-way";

    // A kept-alive connection may rest longer than a head may take, but not for ever.
    RawClient kept(f.door->port());
    const std::string get =
        f.head("GET /minibar HTTP/1.1", "X-Zonvo-Token: " + f.token("minibar") + "\r\n");
    ASSERT_TRUE(kept.send(get));
    ASSERT_TRUE(kept.read_until("window.booted", 5s));
    std::this_thread::sleep_for(800ms);
    ASSERT_TRUE(kept.send(get));
    EXPECT_TRUE(kept.read_until("HTTP/1.1 200 OK", 5s));
    EXPECT_TRUE(kept.read_until_closed(10s)) << "an idle kept-alive connection";
}

TEST(LoopbackDoor, ConnectionsBeyondTheLimitMakeRoomOrAreTurnedAway) {
    LoopbackDoorLimits limits;
    limits.max_connections = 8;
    DoorFixture f(limits);

    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<RawClient>(f.door->port()));
    // The newest connection is served: the ones waiting longest made room.
    EXPECT_EQ(
        f.request(http::verb::get, "/minibar", {{"X-Zonvo-Token", f.token("minibar")}}).status,
        200);
    std::size_t closed = 0;
    for (auto& c : idle) closed += c->read_until_closed(100ms) ? 1 : 0;
    EXPECT_GE(closed, 12u);
    idle.clear();

    // Connections that are busy (event streams) keep their place; a newcomer is turned away.
    std::vector<std::unique_ptr<RawClient>> streams;
    for (int i = 0; i < 8; ++i) {
        streams.push_back(std::make_unique<RawClient>(f.door->port()));
        ASSERT_TRUE(streams.back()->send(f.head("GET /__bridge/events HTTP/1.1",
                                                "X-Zonvo-Token: " + f.token("minibar") + "\r\n")));
        ASSERT_TRUE(streams.back()->read_until(": open\n\n", 5s)) << i;
    }
    RawClient newcomer(f.door->port());
    EXPECT_TRUE(newcomer.read_until_closed(5s));
    EXPECT_EQ(newcomer.received(), "");
    for (auto& s : streams) EXPECT_FALSE(s->closed_now());
}

TEST(LoopbackDoor, ManyIdleConnectionsCostTheDoorOnlyItsLimit) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    constexpr rlim_t kNeeded = 2600;
    if (limit.rlim_max < kNeeded) GTEST_SKIP() << "the descriptor limit is below " << kNeeded;
    rlimit raised = limit;
    raised.rlim_cur = std::max(limit.rlim_cur, kNeeded);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    {
        DoorFixture f;
        const std::size_t before = open_descriptors();
        std::vector<std::unique_ptr<RawClient>> idle;
        for (int i = 0; i < 1100; ++i) {
            idle.push_back(std::make_unique<RawClient>(f.door->port()));
            ASSERT_TRUE(idle.back()->connected()) << i;
        }
        // Served after every one of them was accepted: the door still answers.
        EXPECT_EQ(
            f.request(http::verb::get, "/minibar", {{"X-Zonvo-Token", f.token("minibar")}}).status,
            200);
        const std::size_t limit_of_door = LoopbackDoorLimits{}.max_connections;
        EXPECT_LE(open_descriptors(), before + idle.size() + limit_of_door + 4);
    }
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(LoopbackDoor, AnEventStreamThatIsNotReadIsDropped) {
    LoopbackDoorLimits limits;
    limits.stream_backlog_limit = 256 * 1024;
    limits.write_timeout = 500ms;
    DoorFixture f(limits);
    RawClient stream(f.door->port(), 4096);
    ASSERT_TRUE(stream.send(
        f.head("GET /__bridge/events HTTP/1.1", "X-Zonvo-Token: " + f.token("minibar") + "\r\n")));
    ASSERT_TRUE(stream.read_until(": open\n\n", 5s));

    // The client stops reading; events keep coming.
    const std::string event = "\"" + std::string(64 * 1024, 'e') + "\"";
    for (int i = 0; i < 200; ++i) f.harness.hub().send(PageRef{"minibar", Door::Loopback}, event);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(stream.read_until_closed(10s));

    // The window's next stream works as before.
    RawClient next(f.door->port());
    ASSERT_TRUE(next.send(
        f.head("GET /__bridge/events HTTP/1.1", "X-Zonvo-Token: " + f.token("minibar") + "\r\n")));
    ASSERT_TRUE(next.read_until(": open\n\n", 5s));
    f.harness.hub().send(PageRef{"minibar", Door::Loopback}, "\"hello\"");
    EXPECT_TRUE(next.read_until("data: \"hello\"\n\n", 5s));
}

TEST(DoorRequest, EachHeadIsJudgedBeforeItsBody) {
    DoorKeys keys{4711, {{"main", "m0"}, {"minibar", "b1"}}, 1000};
    struct Case {
        std::string head;
        DoorAction action;
        int status;
        std::string label;
    };
    const std::string host = "Host: 127.0.0.1:4711\r\n";
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n" + host + "X-Zonvo-Token: m0\r\n\r\n", DoorAction::Page, 0, "main"},
        {"GET / HTTP/1.1\r\nHost: localhost:4711\r\nCookie: a=1; zonvo_token=b1\r\n\r\n",
         DoorAction::Page, 0, "minibar"},
        {"GET / HTTP/1.1\r\n" + host + "\r\n", DoorAction::Refuse, 403, ""},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:4712\r\nX-Zonvo-Token: m0\r\n\r\n", DoorAction::Refuse,
         403, ""},
        {"GET / HTTP/1.1\r\nX-Zonvo-Token: m0\r\n\r\n", DoorAction::Refuse, 400, ""},
        {"GET /x?zonvo_token=b1 HTTP/1.1\r\n" + host + "\r\n", DoorAction::SetCookie, 0, "minibar"},
        {"GET //x?zonvo_token=b1 HTTP/1.1\r\n" + host + "\r\n", DoorAction::Refuse, 400, ""},
        {"POST /__bridge/invoke HTTP/1.1\r\n" + host +
             "X-Zonvo-Token: m0\r\nContent-Length: 1000\r\n\r\n",
         DoorAction::Invoke, 0, "main"},
        {"POST /__bridge/invoke HTTP/1.1\r\n" + host +
             "X-Zonvo-Token: m0\r\nContent-Length: 1001\r\n\r\n",
         DoorAction::Refuse, 413, ""},
        {"POST /__bridge/invoke HTTP/1.1\r\n" + host + "Content-Length: 99999999\r\n\r\n",
         DoorAction::Refuse, 403, ""},
        {"GET /__bridge/invoke HTTP/1.1\r\n" + host + "X-Zonvo-Token: m0\r\n\r\n",
         DoorAction::Refuse, 405, ""},
        {"GET /__bridge/events HTTP/1.1\r\n" + host + "X-Zonvo-Token: b1\r\n\r\n",
         DoorAction::Events, 0, "minibar"},
        {"not http at all\r\n\r\n", DoorAction::Refuse, 400, ""},
        {"GET / HTTP/1.1\r\n" + host, DoorAction::Refuse, 400, ""},  // the head never ends
    };
    for (const auto& c : cases) {
        DoorVerdict v = judge_door_request(std::string_view(c.head), keys);
        EXPECT_EQ(v.action, c.action) << c.head;
        if (c.action == DoorAction::Refuse) {
            EXPECT_EQ(v.status, c.status) << c.head;
        }
        EXPECT_EQ(v.label, c.label) << c.head;
    }
    EXPECT_TRUE(is_own_origin_path("/"));
    EXPECT_TRUE(is_own_origin_path("/a//b"));
    for (std::string_view bad : {"", "a", "//a", "/\\a", "\\/a", "/\t/a", "/a b"})
        EXPECT_FALSE(is_own_origin_path(bad)) << bad;
}

TEST(LoopbackDoor, PagesComeWithTheirPolicy) {
    DoorFixture f;
    auto page = f.request(http::verb::get, "/minibar", {{"X-Zonvo-Token", f.token("minibar")}});
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.headers["Content-Type"], "text/html; charset=utf-8");
    EXPECT_TRUE(page.headers["Content-Security-Policy"].starts_with("default-src 'self'; script-src 'self' 'sha256-"));
    EXPECT_NE(page.body.find("window.booted"), std::string::npos);
    auto script = f.request(http::verb::get, "/_app/start.js", {{"X-Zonvo-Token", f.token("minibar")}});
    EXPECT_EQ(script.headers.count("Content-Security-Policy"), 0u);
    EXPECT_EQ(script.headers["X-Content-Type-Options"], "nosniff");
}

TEST(LoopbackDoor, InvokesCarryTheTokensWindow) {
    DoorFixture f;
    auto r = f.request(http::verb::post, "/__bridge/invoke", {{"X-Zonvo-Token", f.token("minibar")}},
                       R"({"id":3,"cmd":"plugin:window|maximize","args":{}})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"kind":"reply","id":3,"ok":false,"error":"Command plugin:window|maximize not allowed by ACL"})");
    r = f.request(http::verb::post, "/__bridge/invoke", {{"X-Zonvo-Token", f.token("main")}},
                  R"({"id":4,"cmd":"echo_arguments","args":{"a":1}})");
    EXPECT_EQ(r.body, R"({"kind":"reply","id":4,"ok":true,"value":{"a":1}})");
    EXPECT_EQ(f.request(http::verb::post, "/__bridge/invoke", {{"X-Zonvo-Token", f.token("main")}}, "nonsense").status,
              400);
    // A request from another origin is refused even with the token.
    EXPECT_EQ(f.request(http::verb::post, "/__bridge/invoke",
                        {{"X-Zonvo-Token", f.token("main")}, {"Origin", "http://evil.example"}},
                        R"({"id":5,"cmd":"echo_arguments","args":{}})")
                  .status,
              403);
}

TEST(LoopbackDoor, EventsStreamToTheWindowsPages) {
    DoorFixture f;
    asio::io_context io;
    tcp::socket stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), f.door->port()));
    std::string req = "GET /__bridge/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(f.door->port()) +
                      "\r\nX-Zonvo-Token: " + f.token("minibar") + "\r\n\r\n";
    asio::write(stream, asio::buffer(req));
    asio::streambuf buf;
    asio::read_until(stream, buf, ": open\n\n");
    std::string head(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos);
    buf.consume(buf.size());

    auto listen = f.request(http::verb::post, "/__bridge/invoke", {{"X-Zonvo-Token", f.token("minibar")}},
                            R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"ping","target":{"kind":"Any"},"handler":8}})");
    EXPECT_EQ(listen.body, R"({"kind":"reply","id":1,"ok":true,"value":1})");
    f.request(http::verb::post, "/__bridge/invoke", {{"X-Zonvo-Token", f.token("main")}},
              R"({"id":2,"cmd":"plugin:event|emit","args":{"event":"ping","payload":"x"}})");
    asio::read_until(stream, buf, "\n\n");
    std::string event(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    EXPECT_EQ(event, "data: {\"kind\":\"event\",\"handler\":8,\"event\":{\"event\":\"ping\",\"id\":1,\"payload\":\"x\"}}\n\n");
}

TEST(LoopbackDoor, PortAndTokensAreWrittenForTheUserAlone) {
    DoorFixture f;
    auto path = f.door->token_file();
    EXPECT_EQ(path, f.fs_dir / "com.zonvo.test.loopback.json");
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    auto doc = Json::parse(s.str());
    EXPECT_EQ(doc["port"], f.door->port());
    EXPECT_EQ(doc["tokens"]["main"], f.token("main"));
    EXPECT_EQ(f.token("main").size(), 64u);
    EXPECT_NE(f.token("main"), f.token("minibar"));
    f.door->stop();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(LoopbackDoor, IsOnlyStartedWhenAsked) {
    unsetenv("ZONVO_LOOPBACK_DOOR");
    EXPECT_FALSE(loopback_door_requested({"--minimized"}));
    EXPECT_TRUE(loopback_door_requested({"--loopback-door"}));
    setenv("ZONVO_LOOPBACK_DOOR", "1", 1);
    EXPECT_TRUE(loopback_door_requested({}));
    setenv("ZONVO_LOOPBACK_DOOR", "0", 1);
    EXPECT_FALSE(loopback_door_requested({}));
    unsetenv("ZONVO_LOOPBACK_DOOR");
}

}  // namespace
}  // namespace zonvo
