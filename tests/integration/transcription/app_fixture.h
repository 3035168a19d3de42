#pragma once
// An application as the shell would build it, headless: temporary home, async runtime, settings
// store, managed state, and the headless shell recording every event.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "app/command_table.h"
#include "core/app.h"
#include "core/dispatcher.h"
#include "core/runtime.h"
#include "core/settings_store.h"
#include "shell/headless_shell.h"
#include "temp_home.h"

namespace zonvo::testing {

class AppFixture : public ::testing::Test {
  protected:
    AppFixture() {
        app_.runtime = &runtime_;
        app_.settings = &settings_;
        app_.events = &shell_;
        app_.windows = &shell_;
        app_.tray = &shell_;
        (void)app_.manage(std::make_unique<AppState>());
    }
    // No task may outlive the app it was handed.
    ~AppFixture() override { runtime_.shutdown(); }

    void set_setting(std::string_view key, Json value) {
        auto store = settings_store(app_);
        ASSERT_TRUE(store.has_value()) << store.error();
        (*store)->set(key, std::move(value));
        ASSERT_TRUE((*store)->save().has_value());
    }

    std::filesystem::path models_folder() const {
        return home_.root() / "data" / "com.zonvo.desktop" / "models";
    }

    // Routes the command as the front-end would and waits for its one reply.
    CommandReply invoke(std::string name) {
        std::promise<CommandReply> reply;
        auto args = parse_args_json("{}");
        const bool routed = dispatch_command(
            app_, command_table(),
            CommandRequest{std::move(name), std::move(*args), "main",
                           [&](CommandReply r) { reply.set_value(std::move(r)); }});
        EXPECT_TRUE(routed);
        auto future = reply.get_future();
        if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            ADD_FAILURE() << "no reply";
            return {};
        }
        return future.get();
    }

    std::vector<HeadlessShell::Emitted> events() { return shell_.emitted(); }

    // Waits until at least `count` events arrived or the time is up.
    std::vector<HeadlessShell::Emitted> wait_for_events(std::size_t count,
                                                        std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (shell_.emitted().size() < count && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return shell_.emitted();
    }

    TempHome home_;
    AsyncRuntime runtime_{4};
    SettingsService settings_{&runtime_};
    HeadlessShell shell_;
    App app_;
};

}  // namespace zonvo::testing
