// The updater's road end to end on loopback: the feed and the packages come from a fake HTTPS
// server trusted through a CA made for the run; packages are tar.gz files made and signed here
// with Debian's minisign, installed into a temporary versions folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <thread>

#include "bridge_test_harness.h"
#include "eventually.h"
#include "core/child_process.h"
#include "core/stop_signals.h"
#include "fake_https_server.h"
#include "signal_masks.h"
#include "updater/install_layout.h"
#include "updater/restart.h"
#include "updater/trial_watcher.h"
#include "updater/update_trial.h"
#include "updater/updater_plugin.h"
#include "updater/updater_service.h"

namespace zonvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ASSERT_EQ returns from this function only. A failing command marks the test as failed, but the
// caller goes on with its next line.
void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the base64 tool with -w0 to get the text on one line, as a JSON string value needs it. The
// path stands in single quotes in the shell command, so it must not contain one itself.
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
    // -W makes the key without a password, so neither this command nor the later signing waits for
    // input; -f replaces files of the same name.
    explicit Signer(const fs::path& dir, const std::string& name) : dir_(dir) {
        pub_ = dir / (name + ".pub");
        key_ = dir / (name + ".key");
        run("minisign -G -W -f -p '" + pub_.string() + "' -s '" + key_.string() + "' >/dev/null");
    }
    std::string pubkey() const { return base64_of_file(pub_); }
    // The Base64 of the signature file, as the feed carries it.
    std::string sign(const fs::path& file, bool legacy = false) const {
        // Each form has a signature file of its own, so signing one package both ways does not
        // overwrite the first signature.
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
    // The stage folder holds nothing but the version's own folder, so the archive gets exactly one
    // folder at its top, which is what install_update asks for.
    fs::path stage = dir / ("stage-" + version);
    fs::path top = stage / ("zonvo-" + version);
    fs::create_directories(top / "bin");
    std::ofstream(top / "bin/zonvo")
        << "#!/bin/sh\necho \"" << version << " $*\" > \"$ZONVO_TEST_RAN\"\n";
    // A file written through a stream has no execute bit. Without this the installed program could
    // not be run by the restart test.
    fs::permissions(top / "bin/zonvo", fs::perms::owner_all | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read |
                                           fs::perms::others_exec);
    // Enough bytes that do not compress for several pieces of progress.
    std::mt19937 random(static_cast<unsigned>(std::hash<std::string>{}(version)));
    // 300000 random bytes keep the compressed package at about that size, which the progress,
    // truncation and size limit tests build on. The seed comes from the version, so another
    // version gets other content.
    std::string payload(300'000, '\0');
    for (auto& c : payload) c = static_cast<char>(random());
    std::ofstream(top / "payload.bin", std::ios::binary) << payload;
    fs::path package = dir / ("zonvo-" + version + ".tar.gz");
    // -C makes the names inside the archive start at zonvo-<version> and not at the temporary
    // folder.
    run("tar -czf '" + package.string() + "' -C '" + stage.string() + "' zonvo-" + version);
    return package;
}

// The platform entry uses the key of the machine that runs the test, so the check finds its
// package wherever this runs. The url and signature go in as given, which lets tests offer broken
// ones.
std::string feed(const std::string& version, const std::string& url, const std::string& signature) {
    Json f = {{"version", version},
              {"notes", "Notes of " + version},
              {"pub_date", "2026-01-12T10:00:00Z"},
              {"platforms", {{current_platform_key(), {{"url", url}, {"signature", signature}}}}}};
    return f.dump();
}

// Gives each test an installed 1.0.45, a signed 1.0.46 package and a server that offers it. Tests
// then change the feed or the settings and call the updater's functions, directly or through the
// bridge, and look at what is left on disk.
class Updater : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { (void)shared_test_ca(); }

    // The order matters: the package must exist before it is signed and read, and the server must
    // be up before its address can go into the settings and the feed.
    void SetUp() override {
        dir_ = home_.root() / "work";
        fs::create_directories(dir_);
        signer_ = std::make_unique<Signer>(dir_, "release");
        package_ = make_package(dir_, "1.0.46");
        package_bytes_ = read_file(package_);
        // The handler goes through `this` at each request, so assigning feed_ later changes what
        // the next check is told.
        server_ = std::make_unique<FakeHttpsServer>(
            shared_test_ca(), [this](const RecordedRequest& r) { return answer(r); });
        settings_.endpoints = {server_->base_url() + "/latest.json"};
        settings_.pubkey = signer_->pubkey();
        feed_ =
            feed("1.0.46", server_->base_url() + "/zonvo-1.0.46.tar.gz", signer_->sign(package_));

        // The layout as an installer leaves it: versions/1.0.45 with its program, and `current` as
        // a link to it. The link's target is relative to the root, and later checks compare that
        // exact text.
        layout_.root = home_.root() / "data/zonvo";
        fs::create_directories(layout_.version_dir("1.0.45") / "bin");
        std::ofstream(layout_.version_dir("1.0.45") / "bin/zonvo") << "#!/bin/sh\n";
        fs::create_directory_symlink("versions/1.0.45", layout_.current());
    }

    // Chooses the reply by path alone. Each special path stands for one way a feed or a download
    // can go wrong or be slow; tests select it through the url in the feed or the endpoint in the
    // settings.
    FakeReply answer(const RecordedRequest& r) {
        std::string path = r.target;
        if (path == "/latest.json") return FakeReply::json(200, feed_);
        if (path == "/zonvo-1.0.46.tar.gz") {
            FakeReply reply;
            reply.body = package_bytes_;
            reply.headers = {{"Content-Type", "application/gzip"}};
            return reply;
        }
        // Announces the full length but sends half of it, so the client can tell that the transfer
        // ended too early.
        if (path == "/truncated.tar.gz") {
            std::string half = package_bytes_.substr(0, package_bytes_.size() / 2);
            std::string length = std::to_string(package_bytes_.size());
            return FakeReply::streamed(
                200, {{"Content-Length", length}},
                [half](const std::function<bool(std::string_view)>& write) { write(half); });
        }
        if (path == "/stalled.tar.gz") {
            // The head and a first part, then nothing more for far longer than any test waits.
            return FakeReply::slow_body(200, package_bytes_.substr(0, 64 * 1024), 120s);
        }
        if (path == "/slow.tar.gz") {
            // An honest slow link: the whole package at about 80 KiB/s, longer than the stall time.
            std::string bytes = package_bytes_;
            return FakeReply::streamed(200, {{"Content-Length", std::to_string(bytes.size())}},
                                       [bytes](const std::function<bool(std::string_view)>& write) {
                                           // A package of a little over 300000 bytes makes 37
                                           // pieces of 8192 bytes, so with 100 ms after each the
                                           // transfer takes about 3.7 seconds.
                                           for (std::size_t at = 0; at < bytes.size(); at += 8192) {
                                               // Ends the loop once the piece can no longer be
                                               // written, so a client that hung up does not keep
                                               // the server busy.
                                               if (!write(std::string_view(bytes).substr(at, 8192)))
                                                   return;
                                               std::this_thread::sleep_for(100ms);
                                           }
                                       });
        }
        if (path == "/huge.tar.gz") {
            // Announces 10 GiB, sends a little, then waits.
            std::string start = package_bytes_.substr(0, 4096);
            return FakeReply::streamed(200, {{"Content-Length", "10737418240"}},
                                       [start](const std::function<bool(std::string_view)>& write) {
                                           write(start);
                                           // Holds the reply open after the first bytes, so a
                                           // quick refusal must come from the announced length and
                                           // not from the body ending.
                                           std::this_thread::sleep_for(2s);
                                       });
        }
        if (path == "/unannounced.tar.gz") {
            // No length at all: the body runs until the connection closes.
            std::string bytes = package_bytes_;
            return FakeReply::streamed(
                200, {},
                [bytes](const std::function<bool(std::string_view)>& write) { write(bytes); });
        }
        if (path == "/big-feed.json" || path == "/big-feed-unannounced.json") {
            // feed_ is always the output of feed(), so it parses; the copy gets 2 MiB of notes,
            // twice the limit for a feed.
            Json f = *parse_json_strict(feed_);
            f["notes"] = std::string(2 * 1024 * 1024, 'n');
            std::string text = f.dump();
            // The same text goes out in two ways: as an ordinary reply, and as a stream whose
            // headers carry no length, which the client can judge only while reading.
            if (path == "/big-feed.json") return FakeReply::json(200, text);
            return FakeReply::streamed(
                200, {{"Content-Type", "application/json"}},
                [text](const std::function<bool(std::string_view)>& write) { write(text); });
        }
        if (path == "/hanging-feed.json") return FakeReply::hang(120s);
        if (path == "/feed-to-http.json" || path == "/feed-to-https.json") {
            // The two redirects lead to the same port and path and differ in the scheme only, so
            // it is the scheme that decides whether they are followed.
            std::string base = path == "/feed-to-http.json"
                                   ? "http://127.0.0.1:" + std::to_string(server_->port())
                                   : server_->base_url();
            FakeReply reply;
            reply.status = 302;
            reply.headers = {{"Location", base + "/latest.json"}};
            return reply;
        }
        // The target names the real package, so the refusal can only come from the step down to
        // plain http.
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
        if (auto it = extra_.find(path); it != extra_.end()) {
            FakeReply reply;
            reply.body = it->second;
            return reply;
        }
        // Paths such as /gone.json and /missing.tar.gz are used by tests because nothing above
        // answers them.
        return FakeReply::text(404, "Not Found");
    }

    // Publishes a 1.0.46 release with this url and signature and returns what the check makes of
    // it. The check does not verify the signature, so a wrong one still gets through here and is
    // refused at the download.
    OfferedUpdate offered(const std::string& url, const std::string& signature) {
        feed_ = feed("1.0.46", url, signature);
        auto found = check_for_update(settings_, "1.0.45");
        // A fatal assertion cannot be used in a function that returns a value. A failed check is
        // recorded and an empty update returned, so the test goes on to its next line.
        EXPECT_TRUE(found && *found) << (found ? "none offered" : found.error());
        // The first star opens the Result, the second the optional inside it; both are tested
        // before.
        return found && *found ? **found : OfferedUpdate{};
    }

    // A package for `version` made and signed here, served at /<name>; returns the offered update.
    OfferedUpdate serve(const std::string& name, const fs::path& package) {
        extra_[("/" + name)] = read_file(package);
        return offered(server_->base_url() + "/" + name, signer_->sign(package));
    }

    // Nothing of a refused package may be left: no version folder, no download, no staging folder.
    std::vector<std::string> leftovers() {
        std::vector<std::string> out;
        // Names starting with a dot are listed too, which is how downloads and staging folders
        // show up. The installed 1.0.45 is left out, so an empty list means untouched.
        for (const auto& e : fs::directory_iterator(layout_.versions())) {
            if (e.path().filename() != "1.0.45") out.push_back(e.path().filename().string());
        }
        // The order of a directory listing is not defined; sorting lets tests compare against a
        // fixed list.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Declared first and so destroyed last: the server and everything else that works under this
    // folder is gone before it.
    TempHome home_;
    std::map<std::string, std::string> extra_;
    fs::path dir_, package_;
    std::string package_bytes_, feed_;
    std::unique_ptr<Signer> signer_;
    // Declared after feed_ and package_bytes_, which its handler reads, so it is destroyed before
    // them.
    std::unique_ptr<FakeHttpsServer> server_;
    UpdaterSettings settings_;
    InstallLayout layout_;
};

// Having no newer release is a success that holds an empty optional, not an error. In version
// order 1.0.45-rc.1 comes before 1.0.45, so a candidate of the running version counts as older.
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
        // This signature was not made by the signer, yet the release is offered: verification
        // waits until there is a package to verify.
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

// Each case breaks one part and leaves the others usable, so the error can be traced to that part.
// The errors are matched by a fragment, since the full text may carry addresses and ports.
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
        // Built afresh for each case, so the limits keep their defaults.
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
    // The first address answers 404. Its failure is not reported as long as a later one gives a
    // usable feed.
    auto found = check_for_update(two, "1.0.45");
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->has_value());
}

TEST_F(Updater, DownloadReportsProgressAndVerifiesBothSignatureForms) {
    for (bool legacy : {false, true}) {
        // A new offer for each pass: the package is the same, the signature form differs, and the
        // key in the settings must fit both.
        auto update =
            offered(server_->base_url() + "/zonvo-1.0.46.tar.gz", signer_->sign(package_, legacy));
        // Optional because a server need not announce a length; here it does, and the value must
        // equal the package's size.
        std::optional<std::uint64_t> announced;
        std::size_t received = 0, chunks = 0;
        bool finished = false;
        DownloadProgress progress;
        progress.started = [&](std::optional<std::uint64_t> n) { announced = n; };
        progress.chunk = [&](std::size_t n) {
            // The callback gets the size of each piece, not a running total, so the sum must come
            // to the whole package.
            received += n;
            ++chunks;
        };
        progress.finished = [&] { finished = true; };
        auto file = download_update(settings_, update, layout_.versions(), progress);
        ASSERT_TRUE(file) << file.error();
        EXPECT_EQ(read_file(*file), package_bytes_);
        EXPECT_EQ(announced, package_bytes_.size());
        EXPECT_EQ(received, package_bytes_.size());
        // More than one piece shows that progress is reported during the transfer and not once at
        // its end.
        EXPECT_GT(chunks, 1u);
        EXPECT_TRUE(finished);
        // The caller owns the downloaded file. Removing it lets the second pass start from the
        // same folder.
        fs::remove(*file);
    }
    // A redirect to another HTTPS address is followed.
    auto update = offered(server_->base_url() + "/to-https.tar.gz", signer_->sign(package_));
    // A DownloadProgress with none of its callbacks set is accepted.
    EXPECT_TRUE(download_update(settings_, update, layout_.versions(), {}));
}

TEST_F(Updater, RefusedPackagesLeaveNothingBehind) {
    // A valid key pair of its own, but not the one whose public half stands in the settings.
    Signer stranger(dir_, "stranger");
    std::string good = signer_->sign(package_);
    fs::path altered = dir_ / "altered.tar.gz";
    fs::copy_file(package_, altered);
    // The cases fail at different stages: two signatures that do not fit the key or the bytes, one
    // that cannot be read, and three transfers that do not complete. The error must tell them
    // apart, and the folder must be clean after each of them.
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
        // offered() passes for every case, which shows that the refusal comes from the download.
        auto update = offered(server_->base_url() + c.url, c.signature);
        auto file = download_update(settings_, update, layout_.versions(), {});
        ASSERT_FALSE(file) << c.name;
        EXPECT_NE(file.error().find(c.error_part), std::string::npos)
            << c.name << ": " << file.error();
        // Checked inside the loop, so a leftover is blamed on the case that made it.
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.name;
    }
    // A feed that names a plain-http package is refused at the check already.
    feed_ =
        feed("1.0.46",
             "http://127.0.0.1:" + std::to_string(server_->port()) + "/zonvo-1.0.46.tar.gz", good);
    auto found = check_for_update(settings_, "1.0.45");
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find("not HTTPS"), std::string::npos) << found.error();
    // None of the refusals above touched the `current` link.
    EXPECT_EQ(current_version(layout_), "1.0.45");
}

// Follows one update through its whole life: download, install on trial, start, confirmation, and
// a second attempt at the same version.
TEST_F(Updater, ANewVersionStartsOnTrialAndBecomesCurrentOnceItConfirms) {
    auto update = offered(server_->base_url() + "/zonvo-1.0.46.tar.gz", signer_->sign(package_));
    auto file = download_update(settings_, update, layout_.versions(), {});
    ASSERT_TRUE(file) << file.error();
    // Unpacks into versions/1.0.46 and records the trial, but leaves `current` alone. If the new
    // version cannot start, the next launch still gets 1.0.45.
    auto installed = install_update(layout_, update, *file);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, layout_.version_dir("1.0.46"));
    // Until it has started, the launcher still starts the version before.
    EXPECT_EQ(fs::read_symlink(layout_.current()), "versions/1.0.45");
    EXPECT_EQ(trial_version(layout_), "1.0.46");
    EXPECT_TRUE(fs::exists(layout_.version_dir("1.0.45") / "bin/zonvo"))
        << "the previous version stays";
    // install_update does not remove the file it was given; that is the caller's part. The
    // download's name sorts before the version folder.
    EXPECT_EQ(leftovers(), (std::vector<std::string>{file->filename().string(), "1.0.46"}));
    fs::remove(*file);

    // A folder of a version that never became current (an update cut short) is installed afresh.
    std::ofstream(layout_.version_dir("1.0.46") / "left-over") << "x";
    // package_ lies in the work folder and not in the versions folder, so afterwards the version
    // folder is the only leftover.
    auto afresh = install_update(layout_, update, package_);
    ASSERT_TRUE(afresh) << afresh.error();
    // The extra file would still be there if the package had been unpacked over the old folder.
    EXPECT_FALSE(fs::exists(layout_.version_dir("1.0.46") / "left-over"));
    EXPECT_EQ(leftovers(), std::vector<std::string>{"1.0.46"});

    // What main does after the loop ends: the process becomes the new version, same arguments.
    fs::path ran = dir_ / "ran";
    ::setenv("ZONVO_TEST_RAN", ran.c_str(), 1);
    // exec_program replaces the calling process, so it runs in a child; the test itself must go
    // on.
    pid_t child = ::fork();
    if (child == 0) {
        (void)exec_program(layout_.version_dir("1.0.46") / "bin/zonvo", {"--minimized"});
        ::_exit(99);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // 0 comes from the script. Had the exec failed, the child would have ended with 99.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The script has its version written into it, so this line proves both which program ran and
    // that the argument reached it.
    EXPECT_EQ(read_file(ran), "1.0.46 --minimized\n");

    // Once its windows are up it confirms: now it is current, and the one before is previous.
    auto settled = settle_trial_at_start(layout_, "1.0.46");
    ASSERT_TRUE(settled) << settled.error();
    EXPECT_EQ(*settled, TrialAtStart::Confirmed);
    // The confirmation moves both links: `current` went from 1.0.45 to 1.0.46, and `previous` now
    // names 1.0.45 for going back.
    EXPECT_EQ(fs::read_symlink(layout_.current()), "versions/1.0.46");
    EXPECT_EQ(fs::read_symlink(layout_.previous()), "versions/1.0.45");
    EXPECT_EQ(trial_version(layout_), std::nullopt);
    EXPECT_EQ(read_update_notice(layout_), std::nullopt);

    // The current version a second time is refused, and nothing changes.
    auto again = install_update(layout_, update, package_);
    // Unlike the folder of a version on trial, the folder of the current version is not replaced,
    // since the running program lives in it.
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().find("already installed"), std::string::npos) << again.error();
    EXPECT_EQ(current_version(layout_), "1.0.46");
}

// The new version starts as any program would: none of the signals the app keeps blocked for its
// loop, nor the one GLib's D-Bus ignores, stays so; what the app put into its own environment is
// left out, while a value the user set passes on.
TEST(UpdaterRestart, TheNewVersionTakesSignalsAndTheEnvironmentAsAnyProgram) {
    constexpr const char* kOwn = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
    // The first value is what the user had set, the second what the new version must see. Unset
    // must stay unset, and "0" must come back as "0", although the app puts "1" there in both
    // cases.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {nullptr, std::nullopt},
        {"0", "0"},
    };
    TempHome home;
    for (const auto& [users, expected] : cases) {
        SCOPED_TRACE(users ? "the user's own value" : "set by the app");
        const fs::path report = home.root() / "report";
        // Signal masks, ignored signals and the environment belong to the whole process, so all
        // the changes happen in a child and do not leak into the other tests.
        pid_t child = ::fork();
        if (child == 0) {
            if (users) ::setenv(kOwn, users, 1);
            else ::unsetenv(kOwn);
            // As the app runs: its stop signals blocked and handled, SIGPIPE ignored once GLib's
            // D-Bus is in use, its own rendering setting.
            install_stop_signals();
            ::signal(SIGPIPE, SIG_IGN);
            // Goes through the app's own function and not setenv, since the value before it has to
            // be known to be restored at the restart.
            set_own_environment_variable(kOwn, "1");
            // The descriptor closes at the exec, but its copy on standard output does not: dup2
            // gives the copy without that flag. So cat writes into the report.
            int out = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(out, 1);
            // The new version here shows what it started with.
            (void)restart_as_planned(RestartPlan{"/bin/cat", std::nullopt},
                                     {"/proc/self/status", "/proc/self/environ"});
            ::_exit(99);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // cat ends with 0 once it has printed both files; 99 would mean that the restart returned.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string seen = read_file(report);
        // SigBlk and SigIgn come from the printed status file. Both are inherited through an exec,
        // so they are clear only if the restart reset them.
        for (int number : {SIGINT, SIGTERM, SIGPIPE}) {
            EXPECT_FALSE(in_mask(seen, "SigBlk", number)) << "blocked: " << number << "\n" << seen;
            EXPECT_FALSE(in_mask(seen, "SigIgn", number)) << "ignored: " << number << "\n" << seen;
        }
        std::optional<std::string> value;
        // Entries in environ are separated by NUL bytes. The leading one keeps a longer name with
        // the same ending from matching, and its length must be given because a plain literal
        // would end right there.
        const std::string entry = std::string("\0", 1) + kOwn + "=";
        if (auto at = seen.find(entry); at != std::string::npos) {
            const auto start = at + entry.size();
            // The value runs to the next NUL; without a match above, value stays empty, which is
            // what the first case expects.
            value = seen.substr(start, seen.find('\0', start) - start);
        }
        EXPECT_EQ(value, expected);
    }
}

TEST_F(Updater, APackageThatDoesNotHoldTheOfferedVersionIsRefused) {
    // A well-formed package, just of another version: its top folder is zonvo-1.0.47 while the
    // offer says 1.0.46.
    fs::path other = make_package(dir_, "1.0.47");
    auto update = offered(server_->base_url() + "/zonvo-1.0.46.tar.gz", signer_->sign(package_));
    // The file is handed over directly, without a download, so the check on the folder name stands
    // on its own.
    auto installed = install_update(layout_, update, other);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("exactly one folder \"zonvo-1.0.46\""), std::string::npos)
        << installed.error();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(current_version(layout_), "1.0.45");
}

TEST_F(Updater, OnlyAnInstalledVersionKnowsWhereToInstall) {
    // The root is worked out from the program's path, which has the form
    // <root>/versions/<version>/bin/zonvo.
    EXPECT_EQ(installed_layout_of(layout_.version_dir("1.0.45") / "bin/zonvo")->root, layout_.root);
    // Start at login goes through `current`, so it starts whatever version was installed last.
    EXPECT_EQ(launch_path_of(layout_.version_dir("1.0.45") / "bin/zonvo"),
              layout_.root / "current/bin/zonvo");
    // A path outside such a layout has no `current` to go through and comes back unchanged.
    EXPECT_EQ(launch_path_of("/opt/build/src/app/zonvo"), "/opt/build/src/app/zonvo");
    // Each path misses one thing: the first and last lie in no versions folder, the second has a
    // folder that is not a version, the third lacks bin.
    for (fs::path p :
         {fs::path("/usr/bin/zonvo"), layout_.root / "versions/latest/bin/zonvo",
          layout_.root / "versions/1.0.45/zonvo", home_.root() / "build/src/app/zonvo"}) {
        EXPECT_FALSE(installed_layout_of(p)) << p;
    }
    // The folders are all still there, so it is the missing link alone that makes the layout count
    // as not installed.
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
    // The arguments are spliced in as raw JSON, so callers must pass a complete JSON value; the
    // command name is not escaped either.
    return R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}";
}

// Runs check and install as a page would, with the restart replaced by a recorder. What the
// restart would have been given can then be compared field by field.
TEST_F(Updater, PagesCheckAndInstallThroughTheBridge) {
    // The table of ordinary commands is empty; the only ones these messages reach are those of the
    // plugin group added below.
    BridgeHarness h(std::span<const CommandRow>{});
    std::optional<RestartPlan> restarted;
    UpdaterService service;
    service.settings = settings_;
    service.current_version = "1.0.45";
    // The test program itself is not installed, so the service's own lookup would refuse; the
    // prepared layout takes its place.
    service.layout = [this]() -> Result<InstallLayout> { return layout_; };
    // Keeps a copy of the plan. The real restart would replace the test process.
    service.restart = [&](const RestartPlan& plan) { restarted = plan; };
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
    // A handle to the checked update: the install names the release by this number and not by a
    // url or version from the page.
    int rid = update["rid"].get<int>();

    // The handle belongs to the window that checked.
    std::string args = R"({"rid":)" + std::to_string(rid) + R"(,"onEvent":"__CHANNEL__:7"})";
    // Refusing the other window does not use up the handle, as the main window installs with the
    // same one next.
    auto foreign = h.invoke("minibar", msg(2, "plugin:updater|download_and_install", args));
    EXPECT_NE(foreign.find("is invalid"), std::string::npos) << foreign;

    // From here on the pushed messages are those of the install alone, so the counts and positions
    // below hold.
    h.clear_pushed();
    auto installed = h.invoke("main", msg(3, "plugin:updater|download_and_install", args));
    EXPECT_EQ(installed, R"({"kind":"reply","id":3,"ok":true,"value":null})");
    // The program restarts as the new version, on trial, watched from this one.
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->program, layout_.version_dir("1.0.46") / "bin/zonvo");
    ASSERT_TRUE(restarted->trial);
    EXPECT_EQ(restarted->trial->layout.root, layout_.root);
    EXPECT_EQ(restarted->trial->version, "1.0.46");
    EXPECT_EQ(restarted->trial->previous, "1.0.45");
    // An exec keeps the process id, so the id of the old version is also that of the new one, and
    // the watcher can be told it beforehand.
    EXPECT_EQ(restarted->trial->pid, ::getpid());
    EXPECT_EQ(restarted->trial->bound, settings_.limits.confirm_time);
    // Accepting the install did not move `current`; that waits for the new version to confirm.
    EXPECT_EQ(fs::read_symlink(layout_.current()), "versions/1.0.45");
    EXPECT_EQ(trial_version(layout_), "1.0.46");
    EXPECT_EQ(leftovers(), std::vector<std::string>{"1.0.46"})
        << "the download is gone before the restart";

    // Progress on the channel: started with the length, the pieces, finished, then the end.
    std::vector<Json> messages;
    for (const auto& m : h.pushed_to("main")) messages.push_back(*parse_json_strict(m));
    // The start, at least one piece, the finish and the end of the channel.
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages.front()["message"]["event"], "Started");
    EXPECT_EQ(messages.front()["message"]["data"]["contentLength"], package_bytes_.size());
    std::size_t total = 0;
    // Skips the first message and the last two. With six messages the pieces are 1, 2 and 3,
    // followed by Finished at 4 and the end at 5.
    for (std::size_t i = 1; i + 2 < messages.size(); ++i) {
        EXPECT_EQ(messages[i]["message"]["event"], "Progress");
        total += messages[i]["message"]["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(total, package_bytes_.size());
    EXPECT_EQ(messages[messages.size() - 2]["message"]["event"], "Finished");
    EXPECT_EQ(messages.back()["kind"], "channel-end");
    // The end carries the number of messages sent before it, so a page can tell whether one is
    // still on its way.
    EXPECT_EQ(messages.back()["index"], messages.size() - 1);
}

// The second case has privacy mode on as well, and the missing feed must still win: that message
// is true whatever the setting, while the pause could be lifted.
TEST_F(Updater, PrivacyModeAsksNoFeedYetABuildWithoutOneStillSaysSo) {
    struct Case {
        std::vector<std::string> endpoints;
        std::string error;
    } cases[] = {
        {settings_.endpoints, std::string(kUpdatesPausedForPrivacy)},
        {{}, "No update feed is configured in this build"},
    };
    for (const auto& c : cases) {
        BridgeHarness h(std::span<const CommandRow>{});
        h.app.state().privacy_mode.set(true);
        UpdaterService service;
        service.settings = settings_;
        service.settings.endpoints = c.endpoints;
        service.current_version = "1.0.45";
        h.hub().add_plugin_group("updater", updater_plugin_group(h.app, service));
        // Counted before the check and compared after it, because the server is the same for both
        // cases.
        const std::size_t asked = server_->requests().size();
        auto reply = *parse_json_strict(h.invoke("main", msg(1, "plugin:updater|check")));
        EXPECT_FALSE(reply["ok"].get<bool>()) << reply.dump();
        EXPECT_EQ(reply["error"], c.error);
        EXPECT_EQ(server_->requests().size(), asked) << "a request left in privacy mode";
    }
}

TEST_F(Updater, ACopyThatWasNotInstalledRefusesBeforeDownloading) {
    BridgeHarness h(std::span<const CommandRow>{});
    UpdaterService service;
    service.settings = settings_;
    service.current_version = "1.0.45";  // the layout stays the running program's own
    bool restarted = false;
    service.restart = [&](const RestartPlan&) { restarted = true; };
    h.hub().add_plugin_group("updater", updater_plugin_group(h.app, service));
    auto checked = *parse_json_strict(h.invoke("main", msg(1, "plugin:updater|check")));
    // The check itself works for a copy that was not installed. It is the install that refuses.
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
    // The package would have been a second path in this list, so the refusal came before the
    // download began.
    for (const auto& r : server_->requests())
        EXPECT_EQ(r.target, "/latest.json") << "nothing but the feed was fetched";
}

// ---- quitting, stalls and sizes ----

// Runs `work` on a thread of its own and answers whether it ended within `limit`.
template <typename Work>
bool ends_within(std::chrono::milliseconds limit, Work work) {
    // Written by the worker and read by the polling thread, so it must be atomic.
    std::atomic<bool> done{false};
    std::thread t([&] {
        work();
        done = true;
    });
    bool in_time = eventually([&] { return done.load(); }, limit);
    // Always waits for the thread, since the work refers to the caller's variables. The limit
    // therefore judges the work but does not cut it off: work that overruns gives false only after
    // it has ended.
    t.join();
    return in_time;
}

// Quits in two places: in the middle of a package's body, and while waiting for the first byte of
// a feed.
TEST_F(Updater, AQuitEndsADownloadOrACheckAtOnceAndLeavesNothing) {
    // The stall limit is far away: only the quit can end these.
    settings_.limits.stall_time = 600s;
    auto update = offered(server_->base_url() + "/stalled.tar.gz", signer_->sign(package_));
    std::atomic<bool> quitting{false};
    std::atomic<std::size_t> received{0};
    DownloadProgress progress;
    progress.chunk = [&](std::size_t n) { received += n; };
    // Starts as a failure, so a download that never ran cannot pass for a success.
    Result<fs::path> file = fail("not run");
    std::thread download([&] {
        // The last argument is asked during the transfer whether to go on; false ends it.
        file = download_update(settings_, update, layout_.versions(), progress,
                               [&] { return !quitting.load(); });
    });
    // Waits for the first bytes, so that the quit meets a transfer under way and a partial file on
    // disk.
    ASSERT_TRUE(eventually([&] { return received.load() > 0; }, 30s));
    auto asked = std::chrono::steady_clock::now();
    quitting = true;
    // Joined before `file` is read, as the thread writes to it.
    download.join();
    // The server would hold the transfer for 120 seconds and the stall limit for 600, so ending
    // within 10 can only be the quit.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s) << "a quit ends the transfer at once";
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().find("quitting"), std::string::npos) << file.error();
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "the partial file is removed";

    // A check that waits for a feed that never answers ends as quickly.
    UpdaterSettings hanging = settings_;
    hanging.endpoints = {server_->base_url() + "/hanging-feed.json"};
    std::atomic<bool> quit_check{false};
    // Quits only once the server has seen the request, so the check is really waiting for an
    // answer by then.
    std::thread stopper([&] {
        (void)eventually(
            [&] {
                for (const auto& r : server_->requests())
                    if (r.target == "/hanging-feed.json") return true;
                return false;
            },
            30s);
        quit_check = true;
    });
    // The feed hangs for 120 seconds; 15 leaves room for a busy machine and is still far from
    // that.
    EXPECT_TRUE(ends_within(15s, [&] {
        auto found = check_for_update(hanging, "1.0.45", [&] { return !quit_check.load(); });
        EXPECT_FALSE(found);
    }));
    stopper.join();
}

TEST_F(Updater, AStalledDownloadFailsWhileAnHonestSlowOneFinishes) {
    settings_.limits.stall_bytes_per_second = 1024;
    // Both limits belong together: the transfer fails only when it stays below 1024 bytes a second
    // for 2 seconds. The stalled path sends 64 KiB and then nothing, which meets that.
    settings_.limits.stall_time = 2s;
    auto stalled = offered(server_->base_url() + "/stalled.tar.gz", signer_->sign(package_));
    Result<fs::path> file = fail("not run");
    // Without stall detection this would wait for the server's two minutes.
    EXPECT_TRUE(ends_within(
        60s, [&] { file = download_update(settings_, stalled, layout_.versions(), {}); }));
    ASSERT_FALSE(file);
    EXPECT_NE(
        file.error().find("the transfer stalled (less than 1024 bytes a second for 2 seconds)"),
        std::string::npos)
        << file.error();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    // About four seconds at 80 KiB/s: longer than the stall time, far above its rate.
    auto slow = offered(server_->base_url() + "/slow.tar.gz", signer_->sign(package_));
    // Some 80 times the smallest rate allowed, for longer than the stall time. It would fail if
    // the 2 seconds were a limit on the whole transfer.
    file = download_update(settings_, slow, layout_.versions(), {});
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(read_file(*file), package_bytes_);
}

TEST_F(Updater, OversizedFeedsAndPackagesAreRefusedEarly) {
    // The program's own limits for the feed: 1 MiB.
    for (const char* feed_path : {"/big-feed.json", "/big-feed-unannounced.json"}) {
        // Only the endpoint differs from the working settings, so the limits are the defaults.
        UpdaterSettings big = settings_;
        big.endpoints = {server_->base_url() + feed_path};
        auto found = check_for_update(big, "1.0.45");
        ASSERT_FALSE(found) << feed_path;
        EXPECT_NE(found.error().find("larger than 1 MiB"), std::string::npos) << found.error();
    }

    // A package announcing 10 GiB is refused on its header, with the program's own limit.
    auto huge = offered(server_->base_url() + "/huge.tar.gz", signer_->sign(package_));
    Result<fs::path> file = fail("not run");
    // The time limit covers the refusal as a whole; waiting for 10 GiB to arrive would fail it.
    EXPECT_TRUE(
        ends_within(30s, [&] { file = download_update(settings_, huge, layout_.versions(), {}); }));
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().find("larger than 256 MiB (it announced 10 GiB)"), std::string::npos)
        << file.error();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    // One that announces nothing is stopped where it passes the limit.
    settings_.limits.package_bytes = 100 * 1024;
    auto unannounced =
        offered(server_->base_url() + "/unannounced.tar.gz", signer_->sign(package_));
    file = download_update(settings_, unannounced, layout_.versions(), {});
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().find("larger than 100 KiB"), std::string::npos) << file.error();
    // By then part of the package had been received, so this also shows that it was cleared away.
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A package with `files` files of `size` bytes each (zeros: a few KiB once compressed).
fs::path make_heavy_package(const fs::path& dir, const std::string& name,
                            const std::string& version, int files, std::size_t size) {
    // Named after the package and not the version, since both heavy packages carry 1.0.46 and
    // would otherwise mix their files in one folder.
    fs::path stage = dir / ("stage-" + name);
    fs::path top = stage / ("zonvo-" + version);
    fs::create_directories(top / "bin");
    std::ofstream(top / "bin/zonvo") << "#!/bin/sh\n";
    fs::permissions(top / "bin/zonvo", fs::perms::owner_all);
    for (int i = 0; i < files; ++i)
        std::ofstream(top / ("f" + std::to_string(i)), std::ios::binary) << std::string(size, '\0');
    fs::path package = dir / (name + ".tar.gz");
    run("tar -czf '" + package.string() + "' -C '" + stage.string() + "' zonvo-" + version);
    return package;
}

TEST_F(Updater, OversizedOrCrowdedPackagesAreRefusedWhileUnpacking) {
    UpdateLimits limits;
    // 8 files of 4 MiB make 32 MiB, four times this limit, while the packed file stays far below
    // any download limit. The size must be counted as it is unpacked.
    limits.unpacked_bytes = 8 * 1024 * 1024;
    // 60 files of one byte, plus the two folders and the program, make 63 entries. They stay far
    // below the size limit, so the count alone refuses them.
    limits.unpacked_entries = 50;
    struct Case {
        const char* name;
        fs::path package;
        std::string error_part;
    } cases[] = {
        // 32 MiB of zeros in a package of a few KiB.
        {"a compressed bomb", make_heavy_package(dir_, "bomb", "1.0.46", 8, 4 * 1024 * 1024),
         "unpacks to more than 8 MiB"},
        {"too many files", make_heavy_package(dir_, "crowd", "1.0.46", 60, 1),
         "more than 50 files and folders"},
    };
    for (const auto& c : cases) {
        auto update =
            offered(server_->base_url() + "/zonvo-1.0.46.tar.gz", signer_->sign(package_));
        // The heavy package goes in directly; the offer only supplies the version, which its top
        // folder matches, so the limits are what it fails on.
        auto installed = install_update(layout_, update, c.package, limits);
        ASSERT_FALSE(installed) << c.name;
        EXPECT_NE(installed.error().find(c.error_part), std::string::npos)
            << c.name << ": " << installed.error();
        // Unpacking had already begun, so the staging folder must be removed on this path too.
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(trial_version(layout_), std::nullopt) << c.name;
        EXPECT_EQ(current_version(layout_), "1.0.45") << c.name;
    }
}

TEST_F(Updater, StaleTemporariesOfTheUpdaterAreRemovedAndNothingElse) {
    auto versions = layout_.versions();
    std::ofstream(versions / ".download-1.0.46-123.tar.gz") << "partial";
    // A staging folder with content: it must go as a whole and count once.
    fs::create_directories(versions / ".incoming-abcdefghij/zonvo-1.0.46/bin");
    std::ofstream(versions / ".incoming-abcdefghij/zonvo-1.0.46/bin/zonvo") << "x";
    // Left when an update stopped between making the new link and renaming it into place; the line
    // below is the same for the record of a version gone back from.
    fs::create_directory_symlink("versions/1.0.45", layout_.root / ".current.new-k3j4h5g6f7");
    std::ofstream(layout_.root / ".rolled-back.new-k3j4h5g6f7") << "1.0.4";
    // Not the updater's: kept.
    std::ofstream(versions / ".installing-XXXXXXXX") << "install.sh at work";
    std::ofstream(versions / "notes.txt") << "mine";
    std::ofstream(layout_.root / ".hidden") << "mine";
    // Has the prefix of a staging folder and so is removed, but as a link: following it would
    // delete from the root of the file system.
    fs::create_directory_symlink("/", versions / ".incoming-to-root");

    // The partial download, the staging folder, the link to the root, and the two unfinished names
    // next to `current`.
    EXPECT_EQ(remove_stale_update_files(layout_), 5u);
    // Both folders go into one sorted list: names with a dot first, then digits, then letters.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(versions)) left.push_back(e.path().filename());
    for (const auto& e : fs::directory_iterator(layout_.root)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".hidden", ".installing-XXXXXXXX", "1.0.45",
                                              "current", "notes.txt", "versions"}));
    EXPECT_TRUE(fs::exists("/etc/passwd")) << "links are removed, never followed";
}

// ---- a new version on trial ----

// A stand-in for the new version's process.
pid_t start_process(const std::string& shell_command) {
    // The process is a child of the test, which must wait for it in the end. Commands that use
    // exec turn the shell into the program, so the id returned is that of the program itself.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", shell_command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

TEST_F(Updater, ATrialThatDoesNotConfirmGivesWayToTheVersionBefore) {
    fs::create_directories(layout_.version_dir("1.0.46") / "bin");
    // The first case ends by itself long before its bound. The other two outlast 500 ms, which the
    // notice gives as 1 second. The last ignores SIGTERM, and an ignored signal stays ignored
    // through exec, so a polite stop is not enough for it.
    struct Case {
        const char* name;
        std::string process;
        std::chrono::milliseconds bound;
        TrialEnd end;
        std::string reason;
    } cases[] = {
        {"it ends at once", "exit 1", 60s, TrialEnd::Ended,
         "It ended before it had finished starting."},
        {"it hangs", "exec sleep 60", 500ms, TrialEnd::TimedOut,
         "It had not finished starting after 1 second."},
        {"it ignores the stop", "trap '' TERM; exec sleep 60", 500ms, TrialEnd::TimedOut,
         "It had not finished starting after 1 second."},
    };
    for (const auto& c : cases) {
        // Begun anew in each pass, because giving up the trial before cleared its record.
        ASSERT_TRUE(begin_trial(layout_, "1.0.46"));
        // Without this the record of the pass before would satisfy the check on the rolled-back
        // version below.
        fs::remove(layout_.root / "rolled-back");
        pid_t pid = start_process(c.process);
        TrialWatch watch{layout_, "1.0.46", "1.0.45", pid, c.bound};
        // The watcher's own command line carries the same.
        auto parsed = parse_trial_watch_arguments(trial_watch_arguments(watch, {"--minimized"}));
        // The watcher is started as a program with these arguments, so writing and parsing them
        // must give back the same watch.
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->watch.pid, pid);
        EXPECT_EQ(parsed->watch.layout.root, layout_.root);
        EXPECT_EQ(parsed->watch.bound, c.bound);
        // The app's own arguments travel along, kept apart from the watch.
        EXPECT_EQ(parsed->program_arguments, std::vector<std::string>{"--minimized"});

        EXPECT_EQ(watch_trial(watch), c.end) << c.name;
        // The given-up process no longer runs: it ended or was stopped.
        int status = 0;
        // With WNOHANG a child still running gives 0; its id comes back only if it has already
        // ended. An ended child remains in the process table until this call, so watch_trial has
        // to tell such an entry from a running process.
        EXPECT_EQ(::waitpid(pid, &status, WNOHANG), pid) << c.name;
        EXPECT_EQ(current_version(layout_), "1.0.45") << c.name;
        EXPECT_EQ(trial_version(layout_), std::nullopt) << c.name;
        // Kept apart from the notice: the record is still there after the user dismisses the
        // notice, and later checks go by it.
        EXPECT_EQ(rolled_back_version(layout_), "1.0.46") << c.name;
        auto notice = read_update_notice(layout_);
        ASSERT_TRUE(notice) << c.name;
        EXPECT_EQ(notice->version, "1.0.46");
        EXPECT_EQ(notice->running, "1.0.45");
        EXPECT_EQ(notice->reason, c.reason);
        ASSERT_TRUE(dismiss_update_notice(layout_));
        EXPECT_EQ(read_update_notice(layout_), std::nullopt);
    }
}

TEST_F(Updater, ATrialThatConfirmsEndsTheWatch) {
    fs::create_directories(layout_.version_dir("1.0.46") / "bin");
    ASSERT_TRUE(begin_trial(layout_, "1.0.46"));
    pid_t pid = start_process("exec sleep 60");
    // Plays the new version. It is given the layout and its version but nothing of the watcher,
    // which has to notice the confirmation by itself.
    std::thread new_version([&] {
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(settle_trial_at_start(layout_, "1.0.46"), TrialAtStart::Confirmed);
    });
    // The process is alive and the bound of 60 seconds far off, so the watch can end early only
    // through the confirmation.
    EXPECT_EQ(watch_trial(TrialWatch{layout_, "1.0.46", "1.0.45", pid, 60s}), TrialEnd::Confirmed);
    new_version.join();
    // 0 means the child has not ended, so the watcher left it alone. The test stops it and waits
    // for it itself.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "a confirmed version keeps running";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(current_version(layout_), "1.0.46");
    EXPECT_EQ(fs::read_symlink(layout_.previous()), "versions/1.0.45");
    // Neither a record nor a notice: a confirmed version leaves no trace of failure.
    EXPECT_EQ(rolled_back_version(layout_), std::nullopt);
    EXPECT_EQ(read_update_notice(layout_), std::nullopt);
}

TEST_F(Updater, AStaleTrialOfAnotherVersionIsGivenUpAtStart) {
    fs::create_directories(layout_.version_dir("1.0.46") / "bin");
    ASSERT_TRUE(begin_trial(layout_, "1.0.46"));
    // The version before starts again (its watcher ended with the session, say).
    EXPECT_EQ(settle_trial_at_start(layout_, "1.0.45"), TrialAtStart::GaveUp);
    EXPECT_EQ(current_version(layout_), "1.0.45");
    EXPECT_EQ(trial_version(layout_), std::nullopt);
    // Recorded just as when a watcher gives up, so this version is held back from later checks
    // too.
    EXPECT_EQ(rolled_back_version(layout_), "1.0.46");
    ASSERT_TRUE(read_update_notice(layout_));
    // Nobody saw how the trial ended, so the reason is more general than those a watcher gives.
    EXPECT_EQ(read_update_notice(layout_)->reason, "It did not finish starting.");
    // Nothing more to settle at the next start.
    EXPECT_EQ(settle_trial_at_start(layout_, "1.0.45"), TrialAtStart::None);
}

// Goes through the bridge, since it is the service, with its layout, that holds back a release the
// plain check would offer.
TEST_F(Updater, AVersionGoneBackFromIsNotOfferedAgainUntilANewerOne) {
    BridgeHarness h(std::span<const CommandRow>{});
    UpdaterService service;
    service.settings = settings_;
    service.current_version = "1.0.45";
    service.layout = [this]() -> Result<InstallLayout> { return layout_; };
    service.restart = [](const RestartPlan&) {};
    h.hub().add_plugin_group("updater", updater_plugin_group(h.app, service));
    auto check = [&] {
        return *parse_json_strict(h.invoke("main", msg(1, "plugin:updater|check")));
    };

    ASSERT_TRUE(record_rolled_back(layout_, "1.0.46"));
    // The candidate 1.0.46-rc.2 is newer than the running 1.0.45 and would be offered by version
    // order alone. It is held back because it is not newer than the recorded 1.0.46.
    for (const char* version : {"1.0.46", "1.0.46-rc.2"}) {
        feed_ = feed(version, server_->base_url() + "/p.tar.gz", "c2ln");
        auto reply = check();
        ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
        // The page gets a successful answer with null, the same as for having no update.
        EXPECT_TRUE(reply["value"].is_null()) << version << " is not offered again";
    }
    // The record is still in place; it stops blocking once the feed goes past 1.0.46.
    feed_ = feed("1.0.47", server_->base_url() + "/p.tar.gz", "c2ln");
    auto reply = check();
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    EXPECT_EQ(reply["value"]["version"], "1.0.47");
}

TEST_F(Updater, AFailedInstallLetsThePageCheckAndTryAgain) {
    // Set before the service copies the settings below; a later change would not reach it.
    settings_.limits.stall_time = 2s;
    BridgeHarness h(std::span<const CommandRow>{});
    UpdaterService service;
    service.settings = settings_;
    service.current_version = "1.0.45";
    service.layout = [this]() -> Result<InstallLayout> { return layout_; };
    std::optional<RestartPlan> restarted;
    service.restart = [&](const RestartPlan& plan) { restarted = plan; };
    h.hub().add_plugin_group("updater", updater_plugin_group(h.app, service));
    // Does a check and then an install, using two message ids: 1 and 2 in the first round, 3 and 4
    // in the second. Each round checks again, so each install uses a fresh handle, and its
    // progress channel has a number of its own.
    auto install = [&](int id) {
        auto checked = *parse_json_strict(h.invoke("main", msg(id, "plugin:updater|check")));
        EXPECT_TRUE(checked["ok"].get<bool>()) << checked.dump();
        std::string args = R"({"rid":)" + std::to_string(checked["value"]["rid"].get<int>()) +
                           R"(,"onEvent":"__CHANNEL__:)" + std::to_string(id) + "\"}";
        return *parse_json_strict(
            h.invoke("main", msg(id + 1, "plugin:updater|download_and_install", args)));
    };

    feed_ = feed("1.0.46", server_->base_url() + "/stalled.tar.gz", signer_->sign(package_));
    auto stalled = install(1);
    EXPECT_FALSE(stalled["ok"].get<bool>());
    // The reason of the transfer reaches the page in the reply, not just the fact that it failed.
    EXPECT_NE(stalled["error"].get<std::string>().find("stalled"), std::string::npos)
        << stalled.dump();
    // The restart comes only after a completed install, so a failed download must not reach it.
    EXPECT_FALSE(restarted);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    feed_ = feed("1.0.46", server_->base_url() + "/zonvo-1.0.46.tar.gz", signer_->sign(package_));
    // Same window and same service as before: the failed attempt left nothing that would turn away
    // the second.
    auto second = install(3);
    EXPECT_TRUE(second["ok"].get<bool>()) << second.dump();
    EXPECT_TRUE(restarted);
}

}  // namespace
}  // namespace zonvo::testing
