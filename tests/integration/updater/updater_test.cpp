// The updater's road end to end on loopback: the feed and the packages come from a fake HTTPS
// server trusted through a CA made for the run; packages are tar.gz files made and signed here
// with Debian's minisign, installed into a temporary versions folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "bridge_test_harness.h"
#include "fake_https_server.h"
#include "updater/install_layout.h"
#include "updater/restart.h"
#include "updater/updater_plugin.h"
#include "updater/updater_service.h"

namespace zonvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string base64_of_file(const fs::path& p) {
    std::string out;
    FILE* pipe = ::popen(("base64 -w0 '" + p.string() + "'").c_str(), "r");
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// A key pair made by minisign for this test, and packages it signs.
class Signer {
  public:
    explicit Signer(const fs::path& dir, const std::string& name) : dir_(dir) {
        pub_ = dir / (name + ".pub");
        key_ = dir / (name + ".key");
        run("minisign -G -W -f -p '" + pub_.string() + "' -s '" + key_.string() + "' >/dev/null");
    }
    std::string pubkey() const { return base64_of_file(pub_); }
    // The Base64 of the signature file, as the feed carries it.
    std::string sign(const fs::path& file, bool legacy = false) const {
        fs::path sig = file.string() + (legacy ? ".legacy.minisig" : ".minisig");
        run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + key_.string() + "' -m '" +
            file.string() + "' -x '" + sig.string() + "' -t 'zonvo test release' >/dev/null");
        return base64_of_file(sig);
    }

  private:
    fs::path dir_, pub_, key_;
};

// A tiny release: its program writes its arguments to the file named by ZONVO_TEST_RAN.
fs::path make_package(const fs::path& dir, const std::string& version) {
    fs::path stage = dir / ("stage-" + version);
    fs::path top = stage / ("zonvo-" + version);
    fs::create_directories(top / "bin");
    std::ofstream(top / "bin/zonvo")
        << "#!/bin/sh\necho \"" << version << " $*\" > \"$ZONVO_TEST_RAN\"\n";
    fs::permissions(top / "bin/zonvo", fs::perms::owner_all | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read |
                                           fs::perms::others_exec);
    // Enough bytes that do not compress for several pieces of progress.
    std::mt19937 random(static_cast<unsigned>(std::hash<std::string>{}(version)));
    std::string payload(300'000, '\0');
    for (auto& c : payload) c = static_cast<char>(random());
    std::ofstream(top / "payload.bin", std::ios::binary) << payload;
    fs::path package = dir / ("zonvo-" + version + ".tar.gz");
    run("tar -czf '" + package.string() + "' -C '" + stage.string() + "' zonvo-" + version);
    return package;
}

std::string feed(const std::string& version, const std::string& url, const std::string& signature) {
    Json f = {{"version", version},
              {"notes", "Notes of " + version},
              {"pub_date", "2026-01-12T10:00:00Z"},
              {"platforms", {{current_platform_key(), {{"url", url}, {"signature", signature}}}}}};
    return f.dump();
}

class Updater : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { (void)shared_test_ca(); }

    void SetUp() override {
        dir_ = home_.root() / "work";
        fs::create_directories(dir_);
        signer_ = std::make_unique<Signer>(dir_, "release");
        package_ = make_package(dir_, "1.0.46");
        package_bytes_ = read_file(package_);
        server_ = std::make_unique<FakeHttpsServer>(
            shared_test_ca(), [this](const RecordedRequest& r) { return answer(r); });
        settings_.endpoints = {server_->base_url() + "/latest.json"};
        settings_.pubkey = signer_->pubkey();
        feed_ =
            feed("1.0.46", server_->base_url() + "/zonvo-1.0.46.tar.gz", signer_->sign(package_));

        layout_.root = home_.root() / "data/zonvo";
        fs::create_directories(layout_.version_dir("1.0.45") / "bin");
        std::ofstream(layout_.version_dir("1.0.45") / "bin/zonvo") << "#!/bin/sh\n";
        fs::create_directory_symlink("versions/1.0.45", layout_.current());
    }

    FakeReply answer(const RecordedRequest& r) {
        std::string path = r.target;
        if (path == "/latest.json") return FakeReply::json(200, feed_);
        if (path == "/zonvo-1.0.46.tar.gz") {
            FakeReply reply;
            reply.body = package_bytes_;
            reply.headers = {{"Content-Type", "application/gzip"}};
            return reply;
        }
        if (path == "/truncated.tar.gz") {
            std::string half = package_bytes_.substr(0, package_bytes_.size() / 2);
            std::string length = std::to_string(package_bytes_.size());
            return FakeReply::streamed(
                200, {{"Content-Length", length}},
                [half](const std::function<bool(std::string_view)>& write) { write(half); });
        }
        if (path == "/feed-to-http.json" || path == "/feed-to-https.json") {
            std::string base = path == "/feed-to-http.json"
                                   ? "http://127.0.0.1:" + std::to_string(server_->port())
                                   : server_->base_url();
            FakeReply reply;
            reply.status = 302;
            reply.headers = {{"Location", base + "/latest.json"}};
            return reply;
        }
        if (path == "/to-http.tar.gz") {
            FakeReply reply;
            reply.status = 302;
            reply.headers = {{"Location", "http://127.0.0.1:" + std::to_string(server_->port()) +
                                              "/zonvo-1.0.46.tar.gz"}};
            return reply;
        }
        if (path == "/to-https.tar.gz") {
            FakeReply reply;
            reply.status = 302;
            reply.headers = {{"Location", server_->base_url() + "/zonvo-1.0.46.tar.gz"}};
            return reply;
        }
        return FakeReply::text(404, "Not Found");
    }

    OfferedUpdate offered(const std::string& url, const std::string& signature) {
        feed_ = feed("1.0.46", url, signature);
        auto found = check_for_update(settings_, "1.0.45");
        EXPECT_TRUE(found && *found) << (found ? "none offered" : found.error());
        return found && *found ? **found : OfferedUpdate{};
    }

    // Nothing of a refused package may be left: no version folder, no download, no staging folder.
    std::vector<std::string> leftovers() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(layout_.versions())) {
            if (e.path().filename() != "1.0.45") out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    TempHome home_;
    fs::path dir_, package_;
    std::string package_bytes_, feed_;
    std::unique_ptr<Signer> signer_;
    std::unique_ptr<FakeHttpsServer> server_;
    UpdaterSettings settings_;
    InstallLayout layout_;
};

TEST_F(Updater, OnlyAStrictlyNewerReleaseIsOffered) {
    struct Case {
        std::string feed_version;
        bool offered;
    } cases[] = {{"1.0.46", true},
                 {"1.1.0", true},
                 {"1.0.45", false},
                 {"1.0.44", false},
                 {"1.0.45-rc.1", false}};
    for (const auto& c : cases) {
        feed_ = feed(c.feed_version, server_->base_url() + "/p.tar.gz", "c2ln");
        auto found = check_for_update(settings_, "1.0.45");
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found->has_value(), c.offered) << c.feed_version;
        if (*found) {
            EXPECT_EQ((*found)->version, c.feed_version);
            EXPECT_EQ((*found)->notes, "Notes of " + c.feed_version);
        }
    }
}

TEST_F(Updater, AChecksFailsClearlyWithoutFeedKeyOrHttps) {
    struct Case {
        std::vector<std::string> endpoints;
        std::string pubkey;
        std::string error_part;
    } cases[] = {
        {{}, settings_.pubkey, "No update feed is configured in this build"},
        {settings_.endpoints, "", "No update signing key is configured in this build"},
        {settings_.endpoints, "bm90IGEga2V5", "update signing key is unusable"},
        {{"http://127.0.0.1:" + std::to_string(server_->port()) + "/latest.json"},
         settings_.pubkey,
         "not HTTPS"},
        {{server_->base_url() + "/feed-to-http.json"},
         settings_.pubkey,
         "Failed to reach the update feed"},
        {{server_->base_url() + "/gone.json"}, settings_.pubkey, "404 Not Found"},
        {{"https://127.0.0.1:1/latest.json"}, settings_.pubkey, "Failed to reach the update feed"},
    };
    for (const auto& c : cases) {
        UpdaterSettings s{c.endpoints, c.pubkey};
        auto found = check_for_update(s, "1.0.45");
        ASSERT_FALSE(found) << c.error_part;
        EXPECT_NE(found.error().find(c.error_part), std::string::npos) << found.error();
    }
    // A redirect to another HTTPS address is followed.
    UpdaterSettings moved{{server_->base_url() + "/feed-to-https.json"}, settings_.pubkey};
    auto followed = check_for_update(moved, "1.0.45");
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_TRUE(followed->has_value());
    // A second address is asked when the first fails.
    UpdaterSettings two{{server_->base_url() + "/gone.json", server_->base_url() + "/latest.json"},
                        settings_.pubkey};
    auto found = check_for_update(two, "1.0.45");
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->has_value());
}

TEST_F(Updater, DownloadReportsProgressAndVerifiesBothSignatureForms) {
    for (bool legacy : {false, true}) {
        auto update =
            offered(server_->base_url() + "/zonvo-1.0.46.tar.gz", signer_->sign(package_, legacy));
        std::optional<std::uint64_t> announced;
        std::size_t received = 0, chunks = 0;
        bool finished = false;
        DownloadProgress progress;
        progress.started = [&](std::optional<std::uint64_t> n) { announced = n; };
        progress.chunk = [&](std::size_t n) {
            received += n;
            ++chunks;
        };
        progress.finished = [&] { finished = true; };
        auto file = download_update(settings_, update, layout_.versions(), progress);
        ASSERT_TRUE(file) << file.error();
        EXPECT_EQ(read_file(*file), package_bytes_);
        EXPECT_EQ(announced, package_bytes_.size());
        EXPECT_EQ(received, package_bytes_.size());
        EXPECT_GT(chunks, 1u);
        EXPECT_TRUE(finished);
        fs::remove(*file);
    }
    // A redirect to another HTTPS address is followed.
    auto update = offered(server_->base_url() + "/to-https.tar.gz", signer_->sign(package_));
    EXPECT_TRUE(download_update(settings_, update, layout_.versions(), {}));
}

TEST_F(Updater, RefusedPackagesLeaveNothingBehind) {
    Signer stranger(dir_, "stranger");
    std::string good = signer_->sign(package_);
    fs::path altered = dir_ / "altered.tar.gz";
    fs::copy_file(package_, altered);
    struct Case {
        const char* name;
        std::string url;
        std::string signature;
        std::string error_part;
    } cases[] = {
        {"signed by another key", "/zonvo-1.0.46.tar.gz", stranger.sign(package_),
         "Signature verification failed"},
        {"signature of another file", "/zonvo-1.0.46.tar.gz",
         signer_->sign(make_package(dir_, "1.0.47")), "does not match its signature"},
        {"unreadable signature", "/zonvo-1.0.46.tar.gz", "bm90IGEgc2lnbmF0dXJl",
         "Invalid signature"},
        {"truncated package", "/truncated.tar.gz", good, "Failed to download the update"},
        {"missing package", "/missing.tar.gz", good, "404 Not Found"},
        {"redirect to plain http", "/to-http.tar.gz", good, "Failed to download the update"},
    };
    for (const auto& c : cases) {
        auto update = offered(server_->base_url() + c.url, c.signature);
        auto file = download_update(settings_, update, layout_.versions(), {});
        ASSERT_FALSE(file) << c.name;
        EXPECT_NE(file.error().find(c.error_part), std::string::npos)
            << c.name << ": " << file.error();
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.name;
    }
    // A feed that names a plain-http package is refused at the check already.
    feed_ =
        feed("1.0.46",
             "http://127.0.0.1:" + std::to_string(server_->port()) + "/zonvo-1.0.46.tar.gz", good);
    auto found = check_for_update(settings_, "1.0.45");
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find("not HTTPS"), std::string::npos) << found.error();
    EXPECT_EQ(current_version(layout_), "1.0.45");
}

TEST_F(Updater, InstallSwitchesCurrentAndTheNewVersionStarts) {
    auto update = offered(server_->base_url() + "/zonvo-1.0.46.tar.gz", signer_->sign(package_));
    auto file = download_update(settings_, update, layout_.versions(), {});
    ASSERT_TRUE(file) << file.error();
    auto installed = install_update(layout_, update, *file);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, layout_.version_dir("1.0.46"));
    EXPECT_EQ(fs::read_symlink(layout_.current()), "versions/1.0.46");
    EXPECT_EQ(fs::read_symlink(layout_.previous()), "versions/1.0.45");
    EXPECT_TRUE(fs::exists(layout_.version_dir("1.0.45") / "bin/zonvo"))
        << "the previous version stays";
    EXPECT_EQ(leftovers(), (std::vector<std::string>{file->filename().string(), "1.0.46"}));
    fs::remove(*file);

    // The same version a second time is refused, and `current` stays.
    auto again = install_update(layout_, update, package_);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().find("already installed"), std::string::npos) << again.error();

    // What main does after the loop ends: the process becomes the new version, same arguments.
    fs::path ran = dir_ / "ran";
    ::setenv("ZONVO_TEST_RAN", ran.c_str(), 1);
    pid_t child = ::fork();
    if (child == 0) {
        (void)exec_program(layout_.current_program(), {"--minimized"});
        ::_exit(99);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(ran), "1.0.46 --minimized\n");
}

TEST_F(Updater, APackageThatDoesNotHoldTheOfferedVersionIsRefused) {
    fs::path other = make_package(dir_, "1.0.47");
    auto update = offered(server_->base_url() + "/zonvo-1.0.46.tar.gz", signer_->sign(package_));
    auto installed = install_update(layout_, update, other);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("exactly one folder \"zonvo-1.0.46\""), std::string::npos)
        << installed.error();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(current_version(layout_), "1.0.45");
}

TEST_F(Updater, OnlyAnInstalledVersionKnowsWhereToInstall) {
    EXPECT_EQ(installed_layout_of(layout_.version_dir("1.0.45") / "bin/zonvo")->root, layout_.root);
    // Start at login goes through `current`, so it starts whatever version was installed last.
    EXPECT_EQ(launch_path_of(layout_.version_dir("1.0.45") / "bin/zonvo"),
              layout_.root / "current/bin/zonvo");
    EXPECT_EQ(launch_path_of("/opt/build/src/app/zonvo"), "/opt/build/src/app/zonvo");
    for (fs::path p :
         {fs::path("/usr/bin/zonvo"), layout_.root / "versions/latest/bin/zonvo",
          layout_.root / "versions/1.0.45/zonvo", home_.root() / "build/src/app/zonvo"}) {
        EXPECT_FALSE(installed_layout_of(p)) << p;
    }
    fs::remove(layout_.current());
    EXPECT_FALSE(installed_layout_of(layout_.version_dir("1.0.45") / "bin/zonvo"))
        << "no current link";
    // This test program runs from the build tree.
    auto own = own_install_layout();
    ASSERT_FALSE(own);
    EXPECT_NE(own.error().find("was not installed by its installer"), std::string::npos)
        << own.error();
}

// ---- the service as pages reach it through the bridge ----

std::string msg(int id, const std::string& cmd, const std::string& args = "{}") {
    return R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}";
}

TEST_F(Updater, PagesCheckAndInstallThroughTheBridge) {
    BridgeHarness h(std::span<const CommandRow>{});
    std::optional<InstallLayout> restarted;
    UpdaterService service;
    service.settings = settings_;
    service.current_version = "1.0.45";
    service.layout = [this]() -> Result<InstallLayout> { return layout_; };
    service.restart = [&](const InstallLayout& l) { restarted = l; };
    h.hub().add_plugin_group("updater", updater_plugin_group(h.app, service));

    auto checked = parse_json_strict(h.invoke("main", msg(1, "plugin:updater|check")));
    ASSERT_TRUE(checked);
    ASSERT_TRUE((*checked)["ok"].get<bool>()) << checked->dump();
    const Json& update = (*checked)["value"];
    EXPECT_EQ(update["version"], "1.0.46");
    EXPECT_EQ(update["currentVersion"], "1.0.45");
    EXPECT_EQ(update["date"], "2026-01-12T10:00:00Z");
    EXPECT_EQ(update["body"], "Notes of 1.0.46");
    EXPECT_EQ(update["rawJson"]["version"], "1.0.46");
    int rid = update["rid"].get<int>();

    // The handle belongs to the window that checked.
    std::string args = R"({"rid":)" + std::to_string(rid) + R"(,"onEvent":"__CHANNEL__:7"})";
    auto foreign = h.invoke("minibar", msg(2, "plugin:updater|download_and_install", args));
    EXPECT_NE(foreign.find("is invalid"), std::string::npos) << foreign;

    h.clear_pushed();
    auto installed = h.invoke("main", msg(3, "plugin:updater|download_and_install", args));
    EXPECT_EQ(installed, R"({"kind":"reply","id":3,"ok":true,"value":null})");
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->root, layout_.root);
    EXPECT_EQ(fs::read_symlink(layout_.current()), "versions/1.0.46");
    EXPECT_EQ(leftovers(), std::vector<std::string>{"1.0.46"})
        << "the download is gone before the restart";

    // Progress on the channel: started with the length, the pieces, finished, then the end.
    std::vector<Json> messages;
    for (const auto& m : h.pushed_to("main")) messages.push_back(*parse_json_strict(m));
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages.front()["message"]["event"], "Started");
    EXPECT_EQ(messages.front()["message"]["data"]["contentLength"], package_bytes_.size());
    std::size_t total = 0;
    for (std::size_t i = 1; i + 2 < messages.size(); ++i) {
        EXPECT_EQ(messages[i]["message"]["event"], "Progress");
        total += messages[i]["message"]["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(total, package_bytes_.size());
    EXPECT_EQ(messages[messages.size() - 2]["message"]["event"], "Finished");
    EXPECT_EQ(messages.back()["kind"], "channel-end");
    EXPECT_EQ(messages.back()["index"], messages.size() - 1);
}

TEST_F(Updater, ACopyThatWasNotInstalledRefusesBeforeDownloading) {
    BridgeHarness h(std::span<const CommandRow>{});
    UpdaterService service;
    service.settings = settings_;
    service.current_version = "1.0.45";  // the layout stays the running program's own
    bool restarted = false;
    service.restart = [&](const InstallLayout&) { restarted = true; };
    h.hub().add_plugin_group("updater", updater_plugin_group(h.app, service));
    auto checked = *parse_json_strict(h.invoke("main", msg(1, "plugin:updater|check")));
    ASSERT_TRUE(checked["ok"].get<bool>()) << checked.dump();
    std::string args = R"({"rid":)" + std::to_string(checked["value"]["rid"].get<int>()) +
                       R"(,"onEvent":"__CHANNEL__:1"})";
    auto reply =
        *parse_json_strict(h.invoke("main", msg(2, "plugin:updater|download_and_install", args)));
    EXPECT_FALSE(reply["ok"].get<bool>());
    EXPECT_NE(reply["error"].get<std::string>().find("was not installed by its installer"),
              std::string::npos)
        << reply.dump();
    EXPECT_FALSE(restarted);
    for (const auto& r : server_->requests())
        EXPECT_EQ(r.target, "/latest.json") << "nothing but the feed was fetched";
}

}  // namespace
}  // namespace zonvo::testing
