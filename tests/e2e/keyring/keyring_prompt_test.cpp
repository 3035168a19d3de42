// The keyring that holds the database key is locked when the app starts. The desktop's unlock
// prompt stays open while the user takes their time: the app's windows and every command that
// does not need the database answer meanwhile; the database's commands fail after a short wait
// with the reason the main window gives; once the user types the password, everything works.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "child_process.h"
#include "eventually.h"
#include "loopback_client.h"
#include "temp_home.h"

namespace zonvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kWaiting =
    "The keyring that holds the database key is locked; the system's prompt to unlock it is "
    "waiting for your answer";

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every log file of the run, one after the other.
std::string read_logs(const fs::path& home) {
    std::string all;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home / "state" / "Zonvo" / "logs", ec)) {
        all += read_text(entry.path());
    }
    return all;
}

class KeyringPrompt : public ::testing::Test {
  protected:
    KeyringPrompt() {
        const fs::path data = home_.root() / "data" / "com.zonvo.desktop";
        fs::create_directories(data);
        // Onboarded: the main window stays hidden, as on an ordinary start.
        std::ofstream(data / "settings.json") << R"({"onboarding_complete":true})";
    }
    ~KeyringPrompt() override {
        client_.reset();
        if (app_) app_->stop();
    }
    void TearDown() override {
        if (HasFailure()) ADD_FAILURE() << "app output:\n" << read_text(home_.root() / "app.log");
    }

    void start_app() {
        const fs::path token_file =
            fs::path(std::getenv("XDG_RUNTIME_DIR")) / "com.zonvo.desktop.loopback.json";
        fs::remove(token_file);
        app_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{
                std::string(std::getenv("ZONVO_BINARY_DIR")) + "/src/app/zonvo", "--loopback-door"},
            home_.root() / "app.log", std::map<std::string, std::string>{{"NO_AT_BRIDGE", "1"}});
        auto door = wait_for_door(token_file, "main", 60s);
        ASSERT_TRUE(door.has_value()) << door.error();
        client_ = std::make_unique<LoopbackClient>(*door);
    }
    int stop_app() {
        client_.reset();
        int status = app_->stop();
        app_.reset();
        return status;
    }
    // A start whose database key is in the keyring, which is then locked: the next start opens
    // the desktop's unlock prompt.
    void start_with_data_then_lock() {
        start_app();
        ASSERT_TRUE(eventually([&] { return client_->invoke("get_snippets").has_value(); }, 60s));
        ASSERT_TRUE(
            client_
                ->invoke("add_snippet",
                         Json{{"snippet", {{"trigger", "sig"}, {"output", "Best regards"}}}})
                .has_value());
        ASSERT_EQ(stop_app(), 0);
        ASSERT_EQ(run_quietly({"dbus-send", "--session", "--print-reply",
                               "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                               "org.freedesktop.Secret.Service.Lock",
                               "array:objpath:/org/freedesktop/secrets/collection/login"}),
                  0);
    }
    // Types the keyring's password into the prompt; returns once the prompt has it.
    static void answer_prompt() {
        ASSERT_EQ(
            run_quietly({"xdotool", "search", "--sync", "--onlyvisible", "--class", "gcr-prompter",
                         "windowfocus", "--sync", "type", "--delay", "20", "zonvo-test"}),
            0);
        ASSERT_EQ(run_quietly({"xdotool", "key", "Return"}), 0);
    }

    TempHome home_;
    std::unique_ptr<ChildProcess> app_;
    std::unique_ptr<LoopbackClient> client_;
};

TEST_F(KeyringPrompt, AnOpenUnlockPromptFreezesNothingAndItsAnswerOpensTheData) {
    // A first start with the keyring open: the database and its key in the keyring.
    ASSERT_NO_FATAL_FAILURE(start_with_data_then_lock());

    // Started again: the system's prompt opens and nobody answers it.
    start_app();
    auto hotkey = client_->invoke("get_hotkey");
    ASSERT_TRUE(hotkey.has_value()) << hotkey.error();
    EXPECT_TRUE(client_->invoke("is_main_window_visible").has_value());

    auto snippets = client_->invoke("get_snippets");
    ASSERT_FALSE(snippets.has_value());
    EXPECT_EQ(snippets.error(), "Invalid parameter name: " + kWaiting);
    auto notice = client_->invoke("get_data_notice");
    ASSERT_TRUE(notice.has_value()) << notice.error();
    EXPECT_EQ((*notice)["kind"], "keyring_locked") << notice->dump();
    EXPECT_EQ((*notice)["reason"], kWaiting);
    // The app goes on answering while the prompt stays open, "try again" included.
    auto retried = client_->invoke("retry_database");
    ASSERT_TRUE(retried.has_value()) << retried.error();
    EXPECT_EQ((*retried)["reason"], kWaiting);
    EXPECT_TRUE(client_->invoke("get_hotkey").has_value());

    // The user types the keyring's password into the prompt.
    ASSERT_NO_FATAL_FAILURE(answer_prompt());
    ASSERT_TRUE(eventually(
        [&] {
            auto now = client_->invoke("get_snippets");
            return now && now->size() == 1 && (*now)[0]["trigger"] == "sig";
        },
        60s));
    EXPECT_EQ(client_->invoke("get_data_notice").value_or("not replied"), nullptr);
    EXPECT_EQ(stop_app(), 0);
}

TEST_F(KeyringPrompt, QuittingRightAfterTheAnswerEndsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start_with_data_then_lock());
    start_app();
    ASSERT_NO_FATAL_FAILURE(answer_prompt());
    // The user quits while the app is still opening the data the answer unlocked.
    const auto quit = std::chrono::steady_clock::now();
    client_.reset();
    const int status = app_->stop(20s);
    const auto took = std::chrono::steady_clock::now() - quit;
    app_.reset();
    EXPECT_EQ(status, 0);
    const std::string logs = read_logs(home_.root());
    EXPECT_NE(logs.find("Zonvo exiting"), std::string::npos) << logs;
    // Nothing waited for the prompt's worker, which may still be inside the desktop's call.
    EXPECT_EQ(logs.find("[credentials] The keyring's"), std::string::npos) << logs;
    EXPECT_LT(took, 2500ms) << "the app took "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms to end";
}

}  // namespace
}  // namespace zonvo::testing
