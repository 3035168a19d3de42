#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <thread>

#include "bridge_test_harness.h"
#include "shell/loopback_door.h"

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
    DoorFixture() : harness(kTable) {
        fs_dir = harness.home.root() / "runtime";
        std::filesystem::create_directories(fs_dir);
        std::filesystem::permissions(fs_dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
        setenv("XDG_RUNTIME_DIR", fs_dir.c_str(), 1);
        LoopbackDoorOptions options;
        options.labels = {"main", "minibar"};
        options.files = &fixture_site_files();
        options.policy = {{"default-src", {"'self'"}}};
        options.app_id = "com.zonvo.test";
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

    testing::BridgeHarness harness;
    std::filesystem::path fs_dir;
    std::unique_ptr<LoopbackDoor> door;
};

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
