// A new user's first start of the real app on a desktop with a window manager (openbox) that frames
// and places its windows, with and without a compositing manager (xcompmgr): every start from an
// empty home (no settings, so the onboarding shows the main window too) puts the minibar wholly on
// the screen at its place in the bottom-right corner, read from the X server's pixels: its record
// button shows there. A picture of the screen after each start goes to
// <build>/test-artifacts/minibar-e2e/<test>/.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "dictation_checks.h"
#include "eventually.h"
#include "frame_grabber.h"
#include "message_pixels.h"
#include "screen.h"
#include "slow_window_manager.h"
#include "x_desktop.h"

namespace zonvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kStarts = 20;

fs::path app_binary() {
    return fs::path(std::getenv("ZONVO_BINARY_DIR")) / "src/app/zonvo";
}

// A home of its own for one start, removed afterwards; the app's web processes may still be
// writing to it as they end.
class FreshHome {
  public:
    FreshHome() {
        std::string pattern = (fs::temp_directory_path() / "zonvo-first-start-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
    }
    ~FreshHome() {
        for (int i = 0; i < 20; ++i) {
            std::error_code ec;
            fs::remove_all(root_, ec);
            if (!ec && !fs::exists(root_)) return;
            std::this_thread::sleep_for(100ms);
        }
    }
    std::map<std::string, std::string> environment() const {
        return {{"HOME", root_.string()},
                {"XDG_DATA_HOME", (root_ / "data").string()},
                {"XDG_CONFIG_HOME", (root_ / "config").string()},
                {"XDG_CACHE_HOME", (root_ / "cache").string()},
                {"XDG_STATE_HOME", (root_ / "state").string()},
                // No sound server is wanted here, nor one started on the app's behalf.
                {"PULSE_SERVER", (root_ / "no-sound-server").string()}};
    }
    const fs::path& root() const { return root_; }

  private:
    fs::path root_;
};

Frame crop(const Frame& f, const Place& p) {
    Frame out{p.width, p.height, {}};
    out.rgb.reserve(static_cast<std::size_t>(p.width * p.height * 3));
    for (int y = p.y; y < p.y + p.height; ++y) {
        for (int x = p.x; x < p.x + p.width; ++x) {
            Rgb c = f.at(x, y);
            out.rgb.insert(out.rgb.end(),
                           {static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
                            static_cast<std::uint8_t>(c.b)});
        }
    }
    return out;
}

class MinibarFirstStart : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override { dir_ = artifacts(); }

    // A desktop session just begun, as at a login that starts the app: a window manager of its
    // own for each start, and a compositing manager when the test wants one.
    struct Session {
        std::unique_ptr<ChildProcess> window_manager, compositor;
    };
    std::optional<Session> begin_session(const std::string& name) {
        Session s;
        s.window_manager = std::make_unique<ChildProcess>(
            std::vector<std::string>{"openbox", "--sm-disable"}, dir_ / (name + "-openbox.log"));
        if (!eventually([&] { return x_.owned("WM_S0"); }, 20s, 50ms)) return std::nullopt;
        if (GetParam()) {
            s.compositor = std::make_unique<ChildProcess>(std::vector<std::string>{"xcompmgr"},
                                                          dir_ / (name + "-xcompmgr.log"));
            if (!eventually([&] { return x_.owned("_NET_WM_CM_S0"); }, 20s, 50ms))
                return std::nullopt;
        }
        return s;
    }

    // Whether the screen shows the minibar's record button where the window says it is.
    bool button_shows(const Frame& screen, const Place& p) const {
        return x_.on_screen(p) && emblem_colour(crop(screen, p)) == EmblemColour::Gold;
    }

    // One start from an empty home: where the minibar ended up, and a fault when it is not
    // wholly on the screen at its place (empty otherwise).
    std::string first_start(int n, const Place& expected) {
        FreshHome home;
        const std::string name = (n < 10 ? "start-0" : "start-") + std::to_string(n);
        auto session = begin_session(name);
        if (!session) return "the window manager or the compositing manager did not start";
        ChildProcess app({app_binary().string()}, dir_ / (name + ".log"), home.environment());
        std::string minibar;
        if (!eventually([&] { return !(minibar = window_with_role("minibar")).empty(); }, 30s,
                        100ms))
            return "no minibar window";
        const unsigned long id = window_id(minibar);
        std::optional<Place> place;
        std::optional<Frame> screen;
        // Shown once the page has painted its button; a minibar off the screen never shows it.
        const bool shown = eventually(
            [&] {
                place = x_.place(id);
                screen = grabber_.screen();
                return place && button_shows(*screen, *place);
            },
            20s, 100ms);
        if (shown) {
            // And it stays: no late move takes it away.
            std::this_thread::sleep_for(700ms);
            place = x_.place(id);
            screen = grabber_.screen();
        }
        if (screen) pixels::save_png(*screen, dir_ / (name + ".png"));
        std::string main = window_with_role("main");
        const bool onboarding = !main.empty() && window_viewable(main);
        app.stop(10s);

        const std::string where = place ? place->text() : "(gone)";
        places_ += " " + where;
        if (!onboarding) return "the main window did not show: no first start";
        if (!place || !x_.on_screen(*place)) return "off the screen at " + where;
        if (!button_shows(*screen, *place)) return "its button does not show at " + where;
        if (place->x != expected.x || place->y != expected.y)
            return "at " + where + " instead of " + expected.text();
        return {};
    }

    XDesktop x_;
    FrameGrabber grabber_;
    fs::path dir_;
    std::string places_;
};

TEST_P(MinibarFirstStart, EveryFreshStartPutsTheMinibarWhollyOnTheScreen) {
    // 220 x 90 at scale 1: 20 px from the right edge, 12 + 52 px above the bottom one.
    const Place expected{x_.width() - 220 - 20, x_.height() - 90 - 12 - 52, 220, 90, true};
    int faulty = 0;
    for (int n = 1; n <= kStarts; ++n) {
        std::string fault = first_start(n, expected);
        if (!fault.empty()) {
            ++faulty;
            ADD_FAILURE() << "start " << n << ": " << fault;
        }
    }
    EXPECT_EQ(faulty, 0) << faulty << " of " << kStarts
                         << " first starts left the minibar out of place; places:" << places_;
}

// A window manager slow about framing: the minibar is placed while its frame is still a pixel
// wide, and the frame's borders are told only later. With none (as openbox frames the minibar) and
// with a title bar and borders, the frame ends up at its place in the corner, wholly on the screen.
TEST(MinibarFramedSlowly, TakesItsPlaceByItsOwnSizeAndAgainOnceItsFrameIsKnown) {
    struct Case {
        std::string name;
        Borders borders;
    };
    const std::vector<Case> cases = {{"no-borders", {}}, {"title-bar", {3, 3, 22, 3}}};
    const fs::path dir = artifacts();
    XDesktop x;
    FrameGrabber grabber;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Borders& b = c.borders;
        SlowWindowManager window_manager(b, 1500ms);
        ASSERT_TRUE(window_manager.running()) << "another window manager holds the screen";
        FreshHome home;
        ChildProcess app({app_binary().string()}, dir / (c.name + ".log"), home.environment());
        std::string minibar;
        ASSERT_TRUE(eventually([&] { return !(minibar = window_with_role("minibar")).empty(); },
                               30s, 100ms));
        const unsigned long id = window_id(minibar);
        // The frame's corner 20 px from the right edge and 12 + 52 px above the bottom one, by
        // the size it has with its borders; the window inside it.
        const int frame_width = 220 + b.left + b.right, frame_height = 90 + b.top + b.bottom;
        const Place expected{x.width() - frame_width - 20 + b.left,
                             x.height() - frame_height - 12 - 52 + b.top, 220, 90, true};
        std::optional<Place> place;
        auto in_place = [&] {
            place = x.place(id);
            auto frame = grabber.window(id);
            return place && place->x == expected.x && place->y == expected.y && frame &&
                   emblem_colour(*frame) == EmblemColour::Gold;
        };
        EXPECT_TRUE(eventually(in_place, 20s, 100ms))
            << "the minibar is at " << (place ? place->text() : "(gone)") << " instead of "
            << expected.text();
        // Still there once the frame has long been sized.
        std::this_thread::sleep_for(2s);
        EXPECT_TRUE(in_place()) << "the minibar moved to " << (place ? place->text() : "(gone)");
        pixels::save_png(grabber.screen(), dir / (c.name + ".png"));
        app.stop(10s);
    }
}

INSTANTIATE_TEST_SUITE_P(Openbox, MinibarFirstStart, ::testing::Values(false, true),
                         [](const auto& info) {
                             return info.param ? "WithCompositor" : "WithoutCompositor";
                         });

}  // namespace
}  // namespace zonvo::testing
