// Window operations that another thread asks of the GTK shell run on its loop; once the loop has
// ended they fail at once instead of waiting for a loop that never runs again.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "core/app.h"
#include "shell/gtk/gtk_shell.h"
#include "temp_home.h"

namespace zonvo {
namespace {

using namespace std::chrono_literals;

// The call's outcome, from a thread of its own that the test may leave behind when it never ends.
std::future<Status> show_from_another_thread(App& app, std::string label) {
    auto promise = std::make_shared<std::promise<Status>>();
    auto outcome = promise->get_future();
    std::thread([&app, promise, label] { promise->set_value(app.windows->show(label)); }).detach();
    return outcome;
}

TEST(GtkShellLoop, WindowCallsFromOtherThreadsRunOnTheLoopAndFailAtOnceAfterIt) {
    testing::TempHome home;
    const auto runtime = home.root() / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);

    GtkShell shell;
    App app;
    AppConfig config;
    config.identifier = "com.zonvo.loop-end-test";
    ASSERT_TRUE(shell.build(app, config, [](CommandRequest) { return false; }).has_value());

    std::future<Status> while_running;
    const int code = shell.run(app, [&](App& a) {
        // Answered by the loop once it runs; then the app quits.
        while_running = show_from_another_thread(a, "main");
        std::thread([&a, &while_running] {
            while_running.wait();
            a.request_exit(0);
        }).detach();
        return ok();
    });
    EXPECT_EQ(code, 0);
    ASSERT_EQ(while_running.wait_for(0s), std::future_status::ready);
    auto answered = while_running.get();
    ASSERT_FALSE(answered.has_value());
    EXPECT_EQ(answered.error(), "window not found: main");

    auto after = show_from_another_thread(app, "main");
    ASSERT_EQ(after.wait_for(60s), std::future_status::ready)
        << "the call still waits for the loop, which has ended";
    auto refused = after.get();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "the app is ending: its windows are closed");
}

}  // namespace
}  // namespace zonvo
