/*
 * Runs setup_app on a test harness and checks what the user then meets: the tray, the windows
 * shown or hidden, the state of the database and the ways to quit. Settings are written before
 * setup_app, because that call decides from them whether the main window shows. The database is
 * set up in the background, so tests that look at its outcome poll for it or join the threads that
 * use it. Tests of quitting run the shell's loop on a second thread and act on it from the first.
 */
#include "app/setup.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app/database_setup.h"
#include "app_harness.h"
#include "eventually.h"
#include "platform/secret_service.h"
#include "store/first_opening.h"

namespace zonvo {
namespace {

using namespace std::chrono_literals;

TEST(Setup, MakesTheTrayWithItsThreeItems) {
    testing::AppHarness h;
    ASSERT_TRUE(setup_app(h.app).has_value());
    ASSERT_TRUE(h.shell.has_tray());
    auto items = h.shell.tray_items();
    // Fatal, because the checks below index the list and would read past the end of a shorter one.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, "show");
    EXPECT_EQ(items[0].text, "Show Window");
    EXPECT_EQ(items[1].id, "hide");
    EXPECT_EQ(items[1].text, "Hide Window");
    EXPECT_EQ(items[2].id, "quit");
    EXPECT_EQ(items[2].text, "Quit Zonvo");
}

TEST(Setup, ShowsTheMainWindowWhileOnboardingIsNotComplete) {
    struct Case {
        const char* settings;  // nullptr: no settings file
        bool shown;
    };
    // Nothing but the JSON value true counts as complete. The string "true" and the number 1 are
    // taken as not complete, like a missing file, so a doubtful setting leads to a visible window
    // and not to a start without one.
    const Case cases[] = {
        {nullptr, true},
        {R"({"onboarding_complete":false})", true},
        {R"({"onboarding_complete":"true"})", true},
        {R"({"onboarding_complete":1})", true},
        {R"({"onboarding_complete":true})", false},
    };
    for (const auto& c : cases) {
        testing::AppHarness h;
        if (c.settings) h.write_settings(c.settings);
        ASSERT_TRUE(setup_app(h.app).has_value());
        EXPECT_EQ(*h.shell.is_visible("main"), c.shown) << (c.settings ? c.settings : "no file");
        // Showing brings focus with it. In the last row, where the window stays hidden, focused()
        // must not name "main", so both sides are false.
        EXPECT_EQ(h.shell.focused() == std::optional<std::string>("main"), c.shown);
        // The minibar shows in each row, whatever the onboarding setting says.
        EXPECT_TRUE(*h.shell.is_visible("minibar"));
    }
}

// The credential store as the database reaches it for its key; while held, a read waits as one
// behind a slow key derivation would, so the test sees who waits for it.
class HeldCredentials : public InMemoryCredentialBackend {
  public:
    // The read is counted before it waits, so a test can tell that one has begun while it is still
    // blocked.
    Result<std::optional<std::string>> read(std::string_view service,
                                            std::string_view account) override {
        {
            std::unique_lock lock(mutex_);
            ++reads_;
            changed_.notify_all();
            // The wait gives up mutex_ while it sleeps, so release() and reads() can still get in.
            // A wake meant for wait_for_reads finds held_ still true and goes back to sleep.
            changed_.wait(lock, [&] { return !held_; });
        }
        return InMemoryCredentialBackend::read(service, account);
    }
    // Stops only reads that have not yet passed their wait, so it is called before the set-up
    // starts.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        // Held reads and wait_for_reads sleep on the same condition variable. Waking just one
        // could pick a sleeper whose condition is not met.
        changed_.notify_all();
    }
    // Returns at once if the count has already been reached, and false if it is not reached within
    // 30 seconds.
    bool wait_for_reads(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return reads_ >= count; });
    }
    std::size_t reads() {
        std::lock_guard lock(mutex_);
        return reads_;
    }

  private:
    // Guards held_ and reads_.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    std::size_t reads_ = 0;
};

// Working out the database key takes a good part of a second; the window thread, which paints the
// windows, does not wait for it. Pages and dictations that reach the database meanwhile wait for
// its set-up instead of finding it without tables, and one key is made.
TEST(Setup, TheWindowThreadGoesOnWhileTheDatabaseIsSetUp) {
    testing::AppHarness h;
    auto credentials = std::make_shared<HeldCredentials>();
    set_credential_backend(credentials);
    credentials->hold();

    // Shared with the thread, so the promise lives until set_value has finished, even if this
    // function lets go of it first.
    auto set_up = std::make_shared<std::promise<bool>>();
    auto returned = set_up->get_future();
    // Detached, so that a set-up which blocks on the key shows as a timeout below and does not
    // hang the test in a join.
    std::thread([&h, set_up] { set_up->set_value(setup_app(h.app).has_value()); }).detach();
    if (returned.wait_for(30s) != std::future_status::ready) {
        // The thread still uses h by reference. It is let through and waited for before FAIL
        // leaves the function and destroys h.
        credentials->release();
        returned.wait();
        set_credential_backend(nullptr);
        FAIL() << "the set-up step waited for the database key";
    }
    // The key is still held here, so both the return and the visible window came before any key
    // was read.
    EXPECT_TRUE(returned.get());
    EXPECT_TRUE(*h.shell.is_visible("main"));
    // setup_app may return before its background work has reached the credential store, so the
    // read is waited for.
    ASSERT_TRUE(credentials->wait_for_reads(1)) << "the set-up never looked for the key";

    // Both commands are expected to block until the database is ready, so each gets a thread and
    // hands its reply back through a promise.
    std::promise<std::string> listed, added;
    std::thread page([&] { listed.set_value(h.command("get_snippets")); });
    std::thread dictation([&] {
        added.set_value(
            h.command("add_snippet", R"({"snippet":{"trigger":"sig","output":"Regards"}})"));
    });
    // Not fatal: the key is let go and both threads joined whatever happens.
    EXPECT_TRUE(testing::eventually([] { return openings_waiting_for_setup() == 2; }, 30s));
    EXPECT_EQ(credentials->reads(), 1u) << "only the set-up looks for the key meanwhile";
    credentials->release();
    page.join();
    dictation.join();
    // Either may come first; neither fails.
    EXPECT_EQ(listed.get_future().get().substr(0, 1), "[");
    EXPECT_EQ(added.get_future().get(), "1");
    // Asked again after both threads have ended, since the first listing may have run before the
    // snippet was added.
    EXPECT_NE(h.command("get_snippets").find("Regards"), std::string::npos);
    EXPECT_EQ(credentials->writes(), 1u) << "one key, made once";
    // Comes before the credential store is taken away, so that no set-up is still at work with it.
    stop_database_setup();
    set_credential_backend(nullptr);
}

TEST(Setup, AStoreThatCannotBeOpenedAlsoShowsTheMainWindow) {
    testing::AppHarness h;
    // Without a settings store the onboarding state is an error, not false. The set-up still
    // succeeds and shows the window, as it does when onboarding is not complete.
    h.app.settings = nullptr;
    ASSERT_TRUE(setup_app(h.app).has_value());
    EXPECT_TRUE(*h.shell.is_visible("main"));
    EXPECT_FALSE(is_onboarding_complete(h.app).has_value());
}

TEST(Setup, ADatabaseThatCannotBeOpenedShowsTheMainWindowWithItsNotice) {
    testing::AppHarness h;
    // Complete onboarding would keep the window hidden, so if it shows, the database failure is
    // the cause.
    h.write_settings(R"({"onboarding_complete":true})");
    // Data whose key is nowhere to be found.
    std::ofstream(*app_data_dir() / "zonvo.db") << std::string(4096, 'z');
    ASSERT_TRUE(setup_app(h.app).has_value());
    // The failure is found in the background after setup_app has returned, so the window may
    // appear a little later.
    EXPECT_TRUE(testing::eventually([&] { return *h.shell.is_visible("main"); }, 30s));
    EXPECT_NE(h.command("get_data_notice").find(R"("kind":"key_)"), std::string::npos)
        << h.command("get_data_notice");
}

TEST(Setup, ClosingTheMainWindowOnlyHidesIt) {
    testing::AppHarness h;
    h.write_settings(R"({"onboarding_complete":true})");
    ASSERT_TRUE(setup_app(h.app).has_value());
    // Complete onboarding starts the window hidden. Without showing it first, the check after the
    // close request would prove nothing.
    ASSERT_TRUE(h.shell.show("main").has_value());
    h.shell.request_close("main");
    ASSERT_TRUE(h.shell.exists("main"));
    EXPECT_FALSE(*h.shell.is_visible("main"));
    EXPECT_EQ(h.command("is_main_window_visible"), "false");
}

TEST(Setup, TrayAndSecondLaunchActOnTheMainWindow) {
    testing::AppHarness h;
    h.write_settings(R"({"onboarding_complete":true})");
    ASSERT_TRUE(setup_app(h.app).has_value());
    ASSERT_FALSE(*h.shell.is_visible("main"));

    h.shell.click_tray_icon(TrayClick::Other);
    EXPECT_FALSE(*h.shell.is_visible("main"));
    h.shell.click_tray_icon(TrayClick::LeftRelease);
    EXPECT_TRUE(*h.shell.is_visible("main"));
    EXPECT_EQ(h.shell.focused(), "main");
    h.shell.click_tray_menu("hide");
    EXPECT_FALSE(*h.shell.is_visible("main"));
    h.shell.click_tray_menu("show");
    EXPECT_TRUE(*h.shell.is_visible("main"));
    // Hidden first, so that an unknown menu id which wrongly showed the window would be noticed.
    h.shell.click_tray_menu("hide");
    h.shell.click_tray_menu("something");
    EXPECT_FALSE(*h.shell.is_visible("main"));

    // The arguments of the second launch do not matter here: even "--minimized" brings the window
    // up.
    on_second_instance(h.app, {"--minimized"}, "/");
    EXPECT_TRUE(*h.shell.is_visible("main"));
}

TEST(Setup, QuitFromTheTrayEndsTheLoopWithCodeZero) {
    testing::AppHarness h;
    // Starts at -1, so a 0 at the end can only be what run returned.
    int code = -1;
    std::thread loop([&] {
        code = h.shell.run(h.app, [](App& app) {
            if (auto s = setup_app(app); !s) return s;
            return ok();
        });
    });
    while (!h.shell.has_tray()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    h.shell.click_tray_menu("quit");
    // The loop thread writes code, so it may be read only after the join.
    loop.join();
    EXPECT_EQ(code, 0);
}

// On a desktop whose tray goes away (a panel restarts, or none was there), the main window offers
// what the tray's menu did.
TEST(Setup, TheMainWindowIsToldWhetherATrayShowsTheIcon) {
    testing::AppHarness h;
    h.write_settings(R"({"onboarding_complete":true})");
    EXPECT_EQ(h.command("is_tray_available"), "null");  // no tray made yet
    ASSERT_TRUE(setup_app(h.app).has_value());
    EXPECT_EQ(h.command("is_tray_available"), "true");

    auto told = [&] {
        std::vector<Json> payloads;
        for (const auto& e : h.shell.emitted())
            if (e.event == "tray-availability-changed") payloads.push_back(e.payload);
        return payloads;
    };
    // Making the tray sends no event. A page learns the first state by asking, and later changes
    // by listening.
    EXPECT_TRUE(told().empty());
    h.shell.set_tray_available(false);
    EXPECT_EQ(h.command("is_tray_available"), "false");
    h.shell.set_tray_available(true);
    EXPECT_EQ(h.command("is_tray_available"), "true");
    EXPECT_EQ(told(), (std::vector<Json>{Json{{"available", false}}, Json{{"available", true}}}));
}

TEST(Setup, QuitFromTheMainWindowEndsTheLoopWithCodeZeroAsTheTrayDoes) {
    testing::AppHarness h;
    int code = -1;
    std::thread loop([&] { code = h.shell.run(h.app, [](App& app) { return setup_app(app); }); });
    while (!h.shell.has_tray()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    h.shell.set_tray_available(false);
    std::string reply;
    // Posted, so that the command runs on the loop's thread. The reply is read after the join,
    // when nothing writes it any more.
    h.shell.post([&] { reply = h.command("quit_application"); });
    loop.join();
    EXPECT_EQ(reply, "null");
    EXPECT_EQ(code, 0);

    // The loop has ended by now. This covers a shell that offers no way to exit: the command
    // answers with an error.
    h.app.request_exit = nullptr;
    EXPECT_EQ(h.command("quit_application"),
              R"(!"Failed to quit Zonvo: the shell cannot end the app")");
}

TEST(Setup, FailsOnlyWithoutATray) {
    testing::AppHarness h;
    // A missing tray makes the whole set-up fail, unlike the missing settings store and the
    // unreadable database above, which it survives.
    h.app.tray = nullptr;
    auto s = setup_app(h.app);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), "Failed to create tray icon: the shell has no tray");
}

}  // namespace
}  // namespace zonvo
