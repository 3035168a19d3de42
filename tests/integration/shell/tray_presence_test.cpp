// Whether a tray shows the app's icon, found out the way the desktop tells it: a session bus of the
// test's own with and without a StatusNotifierWatcher (and with and without a host behind it), and
// an XEmbed tray's selection owner on the Xvfb display; each coming and going while it is followed.
#include "shell/gtk/tray_presence.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "fake_tray.h"

namespace zonvo {
namespace {

using namespace std::chrono_literals;
using testing::FakeStatusNotifierWatcher;
using testing::FakeXEmbedTray;
using testing::PrivateSessionBus;

// Runs the default main context, where the presence follows the bus and the display, until `check`
// holds or `limit` has passed.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!check()) {
        if (std::chrono::steady_clock::now() > until) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(5000);
    }
    return true;
}

// Lets whatever is on its way arrive.
void settle() {
    eventually([] { return false; }, 300ms);
}

class TrayPresenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(bus_.address().empty()) << "no dbus-daemon of the test's own";
        connection_ = g_dbus_connection_new_for_address_sync(
            bus_.address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        ASSERT_NE(connection_, nullptr);
    }

    void TearDown() override {
        presence_.reset();
        if (connection_) g_object_unref(connection_);
    }

    void follow(GDBusConnection* bus) {
        auto started =
            TrayPresence::start(bus, "", [this](bool available) { told_.push_back(available); });
        ASSERT_TRUE(started) << started.error();
        presence_ = std::move(*started);
    }

    bool becomes(bool available) {
        return eventually([&] { return presence_->available() == available; });
    }

    PrivateSessionBus bus_;
    GDBusConnection* connection_ = nullptr;
    std::unique_ptr<TrayPresence> presence_;
    std::vector<bool> told_;
};

TEST(TrayShown, TheIconGoesToTheWatcherWhileOneRunsElseToAnXEmbedTray) {
    struct Case {
        TrayFacts facts;
        bool shown;
    };
    const Case cases[] = {
        {{false, false, false}, false},
        {{false, false, true}, true},
        {{true, true, false}, true},
        {{true, true, true}, true},
        // A watcher without a host takes the icon and shows it nowhere, tray or not.
        {{true, false, false}, false},
        {{true, false, true}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tray_shown(c.facts), c.shown)
            << "watcher " << c.facts.watcher << ", host " << c.facts.watcher_host << ", xembed "
            << c.facts.xembed_tray;
    }
}

TEST_F(TrayPresenceTest, NoTrayOfEitherKind) {
    follow(connection_);
    ASSERT_TRUE(becomes(false));
    settle();
    EXPECT_EQ(told_, std::vector<bool>{false});

    // Without a session bus at all, only an XEmbed tray could show it; the answer is there at once.
    told_.clear();
    follow(nullptr);
    EXPECT_EQ(presence_->available(), false);
    EXPECT_EQ(told_, std::vector<bool>{false});
}

TEST_F(TrayPresenceTest, AWatcherWithAHostThatComesAndGoes) {
    follow(connection_);
    ASSERT_TRUE(becomes(false));

    auto watcher = std::make_unique<FakeStatusNotifierWatcher>(bus_.address(), true);
    ASSERT_TRUE(watcher->running());
    ASSERT_TRUE(becomes(true));

    // The panel ends: its connection, and with it the watcher's name, go.
    watcher.reset();
    ASSERT_TRUE(becomes(false));

    watcher = std::make_unique<FakeStatusNotifierWatcher>(bus_.address(), true);
    ASSERT_TRUE(becomes(true));
    settle();
    EXPECT_EQ(told_, (std::vector<bool>{false, true, false, true}));
}

TEST_F(TrayPresenceTest, AWatcherRunningBeforeTheAppWhoseHostComesLaterAndGoes) {
    FakeStatusNotifierWatcher watcher(bus_.address(), false);
    ASSERT_TRUE(watcher.running());
    follow(connection_);
    ASSERT_TRUE(becomes(false));

    watcher.set_host(true);
    ASSERT_TRUE(becomes(true));
    watcher.set_host(false);
    ASSERT_TRUE(becomes(false));
    settle();
    EXPECT_EQ(told_, (std::vector<bool>{false, true, false}));
}

TEST_F(TrayPresenceTest, AnXEmbedTrayThatComesAndGoes) {
    auto tray = std::make_unique<FakeXEmbedTray>();
    ASSERT_TRUE(tray->running());
    follow(connection_);
    ASSERT_TRUE(becomes(true));

    tray.reset();
    ASSERT_TRUE(becomes(false));
    tray = std::make_unique<FakeXEmbedTray>();
    ASSERT_TRUE(becomes(true));
    settle();
    EXPECT_EQ(told_, (std::vector<bool>{true, false, true}));
}

// AppIndicator gives its icon to a running watcher and falls back to the XEmbed tray only without
// one: a watcher with no host hides the icon although an XEmbed tray is there.
TEST_F(TrayPresenceTest, AWatcherWithoutAHostHidesTheIconFromAnXEmbedTray) {
    FakeXEmbedTray tray;
    follow(connection_);
    ASSERT_TRUE(becomes(true));

    auto watcher = std::make_unique<FakeStatusNotifierWatcher>(bus_.address(), false);
    ASSERT_TRUE(becomes(false));
    watcher.reset();
    ASSERT_TRUE(becomes(true));
}

}  // namespace
}  // namespace zonvo
