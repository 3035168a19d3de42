// The real app's main window from the moment it maps: a new user's window goes from nothing to
// the welcome card, never drawing the settings first to swap them a moment later, nor its text in
// a face it changes afterwards. Pictures of the first frame of each kind go to
// <build>/test-artifacts/startup.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "eventually.h"
#include "frame_grabber.h"
#include "main_window_view.h"
#include "screen.h"
#include "temp_home.h"

namespace zonvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

fs::path artifacts() {
    auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path dir =
        fs::path(std::getenv("ZONVO_BINARY_DIR")) / "test-artifacts" / "startup" / test->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(StartupPaint, ANewUsersMainWindowDrawsTheWelcomeCardFirst) {
    TempHome home;
    const fs::path runtime = home.root() / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path pictures = artifacts();

    ChildProcess app({std::string(std::getenv("ZONVO_BINARY_DIR")) + "/src/app/zonvo"},
                     home.root() / "app.log",
                     {{"XDG_RUNTIME_DIR", runtime.string()}, {"NO_AT_BRIDGE", "1"}});
    std::string id;
    ASSERT_TRUE(eventually(
        [&] {
            id = window_with_role("main");
            return !id.empty() || !app.running();
        },
        60s));
    ASSERT_FALSE(id.empty()) << read_text(home.root() / "app.log");

    FrameGrabber grabber;
    const unsigned long window = window_id(id);
    std::optional<Frame> frame;
    ASSERT_TRUE(eventually([&] { return (frame = grabber.window(window)).has_value(); }, 60s))
        << "the main window of a new user never mapped";

    // Every frame from the map on, until the welcome card shows.
    std::map<MainWindowView, int> frames;
    std::optional<Frame> welcome;
    const auto until = Clock::now() + 60s;
    for (; frame && Clock::now() < until; frame = grabber.window(window)) {
        const MainWindowView view = main_window_view(*frame);
        if (frames[view]++ == 0) {
            frame->save_ppm(pictures /
                            (std::string("first-") + main_window_view_name(view) + ".ppm"));
        }
        if (view == MainWindowView::Welcome) {
            welcome = frame;
            break;
        }
    }
    ASSERT_TRUE(welcome) << "the welcome card never showed";
    EXPECT_EQ(frames[MainWindowView::Settings], 0)
        << "the settings showed before the welcome card in " << frames[MainWindowView::Settings]
        << " of " << frames[MainWindowView::Nothing] + frames[MainWindowView::Settings] + 1
        << " frames; see " << pictures;

    // The card as first drawn is the card that stays: its text does not change face afterwards.
    std::this_thread::sleep_for(1s);
    auto later = grabber.window(window);
    ASSERT_TRUE(later);
    later->save_ppm(pictures / "a-second-later.ppm");
    int changed = 0;
    const int cx = welcome->width / 2, cy = welcome->height / 2;
    for (int y = cy - 200; y < cy + 200; ++y) {
        for (int x = cx - 180; x < cx + 180; ++x) {
            const Rgb a = welcome->at(x, y), b = later->at(x, y);
            if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 48) ++changed;
        }
    }
    EXPECT_LT(changed, 40) << changed << " pixels of the card changed after its first frame; see "
                           << pictures;
    EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace zonvo::testing
