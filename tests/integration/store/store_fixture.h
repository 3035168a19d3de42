#pragma once
// A whole application over a real SQLCipher database in a temporary home, with the credential
// store replaced by the in-memory double, and the log written to a file the tests can read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include "app/command_table.h"
#include "core/app.h"
#include "core/dispatcher.h"
#include "core/folders.h"
#include "core/runtime.h"
#include "core/settings_store.h"
#include "platform/secret_service.h"
#include "process_log.h"
#include "shell/headless_shell.h"
#include "store/database_key.h"
#include "temp_home.h"

namespace zonvo::testing {

namespace fs = std::filesystem;

struct Reply {
    bool ok = false;
    Json value;
    std::string error;
};

class StoreTest : public ::testing::Test {
  protected:
    StoreTest() {
        LogFile::instance();
        home_ = std::make_unique<TempHome>();
        credentials_ = std::make_shared<InMemoryCredentialBackend>();
        set_credential_backend(credentials_);
        // Each test is a start of its own: a locked keyring may be asked to unlock once.
        allow_keyring_unlock_again();
        runtime_ = std::make_unique<AsyncRuntime>(1);
        settings_ = std::make_unique<SettingsService>(runtime_.get());
        app_.runtime = runtime_.get();
        app_.settings = settings_.get();
        app_.events = &shell_;
        app_.windows = &shell_;
        (void)app_.manage(std::make_unique<AppState>());
        LogFile::instance().mark();
    }
    ~StoreTest() override {
        // A prompt a test left open ends with it.
        stop_keyring_unlock();
        set_credential_backend(nullptr);
        runtime_->shutdown();
    }

    // Sends the command; the future holds its reply once the handler has given it, on whichever
    // thread the command runs.
    std::future<Reply> send(const std::string& name, const Json& args = Json::object()) {
        auto parsed = parse_args_json(args.dump());
        EXPECT_TRUE(parsed.has_value());
        auto promise = std::make_shared<std::promise<Reply>>();
        std::future<Reply> reply = promise->get_future();
        CommandRequest request{name, std::move(*parsed), "main", [promise](CommandReply r) {
                                   Reply out;
                                   out.ok = r.ok;
                                   Json value = Json::parse(r.json);
                                   if (r.ok)
                                       out.value = value;
                                   else
                                       out.error = value.get<std::string>();
                                   promise->set_value(std::move(out));
                               }};
        EXPECT_TRUE(dispatch_command(app_, command_table(), std::move(request)))
            << name << " is not routed";
        return reply;
    }
    Reply call(const std::string& name, const Json& args = Json::object()) {
        auto reply = send(name, args);
        if (reply.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << name << " did not reply";
            return {};
        }
        return reply.get();
    }
    // A command that must succeed: its value.
    Json ok(const std::string& name, const Json& args = Json::object()) {
        Reply r = call(name, args);
        EXPECT_TRUE(r.ok) << name << ": " << r.error;
        return r.value;
    }
    // A command that must fail: its error text.
    std::string error(const std::string& name, const Json& args = Json::object()) {
        Reply r = call(name, args);
        EXPECT_FALSE(r.ok) << name << " succeeded with " << r.value.dump();
        return r.error;
    }

    fs::path data_dir() const { return home_->root() / "data" / kAppIdentifier; }
    fs::path db_file() const { return data_dir() / "zonvo.db"; }
    fs::path key_file() const { return home_->root() / "state" / kProductName / ".db_key"; }
    std::string log_since_start() { return LogFile::instance().since_mark(); }
    std::size_t log_count(const std::string& text) { return LogFile::instance().count(text); }

    std::unique_ptr<TempHome> home_;
    std::shared_ptr<InMemoryCredentialBackend> credentials_;
    std::unique_ptr<AsyncRuntime> runtime_;
    std::unique_ptr<SettingsService> settings_;
    HeadlessShell shell_;
    App app_;
};

}  // namespace zonvo::testing
