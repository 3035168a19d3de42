#include <gtest/gtest.h>

#include "app/setup.h"
#include "app_harness.h"
#include "platform/secret_service.h"

namespace zonvo {
namespace {

TEST(Setup, MakesTheTrayWithItsThreeItems) {
    testing::AppHarness h;
    ASSERT_TRUE(setup_app(h.app).has_value());
    ASSERT_TRUE(h.shell.has_tray());
    auto items = h.shell.tray_items();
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
        EXPECT_EQ(h.shell.focused() == std::optional<std::string>("main"), c.shown);
        EXPECT_TRUE(*h.shell.is_visible("minibar"));
    }
}

// The credential store as the database reaches it for its key, noting whether the main window was
// already on the screen at the first read.
class WatchingCredentials : public InMemoryCredentialBackend {
  public:
    explicit WatchingCredentials(HeadlessShell& shell) : shell_(shell) {}
    Result<std::optional<std::string>> read(std::string_view service,
                                            std::string_view account) override {
        if (!main_shown_at_first_read) main_shown_at_first_read = *shell_.is_visible("main");
        return InMemoryCredentialBackend::read(service, account);
    }
    std::optional<bool> main_shown_at_first_read;

  private:
    HeadlessShell& shell_;
};

// Working out the database key takes a good part of a second; the windows do not wait for it.
TEST(Setup, TheMainWindowShowsBeforeTheDatabaseIsOpened) {
    testing::AppHarness h;
    auto credentials = std::make_shared<WatchingCredentials>(h.shell);
    set_credential_backend(credentials);
    const bool set_up = setup_app(h.app).has_value();
    set_credential_backend(nullptr);
    ASSERT_TRUE(set_up);
    ASSERT_TRUE(credentials->main_shown_at_first_read.has_value()) << "the key was never read";
    EXPECT_TRUE(*credentials->main_shown_at_first_read);
    EXPECT_TRUE(*h.shell.is_visible("main"));
}

TEST(Setup, AStoreThatCannotBeOpenedAlsoShowsTheMainWindow) {
    testing::AppHarness h;
    h.app.settings = nullptr;
    ASSERT_TRUE(setup_app(h.app).has_value());
    EXPECT_TRUE(*h.shell.is_visible("main"));
    EXPECT_FALSE(is_onboarding_complete(h.app).has_value());
}

TEST(Setup, ADatabaseThatCannotBeOpenedShowsTheMainWindowWithItsNotice) {
    testing::AppHarness h;
    h.write_settings(R"({"onboarding_complete":true})");
    // Data whose key is nowhere to be found.
    std::ofstream(*app_data_dir() / "zonvo.db") << std::string(4096, 'z');
    ASSERT_TRUE(setup_app(h.app).has_value());
    EXPECT_TRUE(*h.shell.is_visible("main"));
    EXPECT_NE(h.command("get_data_notice").find(R"("kind":"key_)"), std::string::npos)
        << h.command("get_data_notice");
}

TEST(Setup, ClosingTheMainWindowOnlyHidesIt) {
    testing::AppHarness h;
    h.write_settings(R"({"onboarding_complete":true})");
    ASSERT_TRUE(setup_app(h.app).has_value());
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
    h.shell.click_tray_menu("hide");
    h.shell.click_tray_menu("something");
    EXPECT_FALSE(*h.shell.is_visible("main"));

    on_second_instance(h.app, {"--minimized"}, "/");
    EXPECT_TRUE(*h.shell.is_visible("main"));
}

TEST(Setup, QuitFromTheTrayEndsTheLoopWithCodeZero) {
    testing::AppHarness h;
    int code = -1;
    std::thread loop([&] {
        code = h.shell.run(h.app, [](App& app) {
            if (auto s = setup_app(app); !s) return s;
            return ok();
        });
    });
    while (!h.shell.has_tray()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    h.shell.click_tray_menu("quit");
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
    h.shell.post([&] { reply = h.command("quit_application"); });
    loop.join();
    EXPECT_EQ(reply, "null");
    EXPECT_EQ(code, 0);

    h.app.request_exit = nullptr;
    EXPECT_EQ(h.command("quit_application"),
              R"(!"Failed to quit Zonvo: the shell cannot end the app")");
}

TEST(Setup, FailsOnlyWithoutATray) {
    testing::AppHarness h;
    h.app.tray = nullptr;
    auto s = setup_app(h.app);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), "Failed to create tray icon: the shell has no tray");
}

}  // namespace
}  // namespace zonvo
