// The settings window and the minibar in the real app, with its WebKitGTK windows on an Xvfb
// display, worked with the keyboard and the mouse as a person would: a new user's road from
// onboarding to a first dictation with a Groq key stored through the transcription page (nothing
// set up any other way), pictures of every section, the minibar's toasts and bubbles inside its
// small window, and no browser menu on a right click.
#include <gtest/gtest.h>

#include <thread>

#include "desktop_ui.h"
#include "dictation_checks.h"
#include "fake_tray.h"
#include "screen.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

#include "other_programs_grab.h"

namespace zonvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kKeys = "ctrl+grave";
// Keyboard stops of the sidebar: its ten items, and "Quit Zonvo", which it offers since the test's
// desktop has no tray.
constexpr std::size_t kSidebarStops = 11;
const std::string kGroqKey = "gsk_e2eDesktopKeyTypedIntoThePage0123";

fs::path app_binary() {
    return fs::path(std::getenv("ZONVO_BINARY_DIR")) / "src/app/zonvo";
}

fs::path settings_artifacts() {
    auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path dir = fs::path(std::getenv("ZONVO_BINARY_DIR")) / "test-artifacts" /
                   "settings-desktop" / (std::string(test->test_suite_name()) + "." + test->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return check();
}

void pause(std::chrono::milliseconds ms) {
    std::this_thread::sleep_for(ms);
}

// The minibar's error bubble: solid #b91c1c, whose green and blue are about a seventh of its red.
// The red kind mark of an error toast (#ef4444: over a quarter) must not count, so the line is
// drawn at a fifth: the web view paints the mark's rounded corner with an edge that varies from
// one paint to the next, and a corner pixel such as (167, 49, 49) would stretch the bubble's box
// up into the toast.
bool is_bubble_red(Pixel p) {
    return p.r > 160 && p.r < 205 && 5 * p.g < p.r && 5 * p.b < p.r;
}

// A minibar toast's plate: #141414 at 92 % over the see-through window.
bool is_toast(Pixel p) {
    return p.r >= 14 && p.r <= 24 && p.r == p.g && p.g == p.b;
}

// The red of a notice's border and text (#e05545, #ef4444), not the accent blue or the dark ground.
bool is_notice_red(Pixel p) {
    return p.r > 170 && p.g < 110 && p.b < 110;
}

class DesktopSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        // Ours is a build without the service's own endpoint; no override may pretend otherwise.
        unsetenv("ZONVO_SERVICE_BASE_URL");
        dir_ = settings_artifacts();
    }

    void TearDown() override {
        if (HasFailure()) ADD_FAILURE() << "app log:\n" << rig_.app_log();
    }

    // The keyring lives as long as the test program: a key another test stored must not leak in.
    void forget_api_keys() {
        call("set_api_key", Json{{"key", ""}});
        call("set_deepgram_api_key", Json{{"key", ""}});
    }

    void start(const std::optional<Json>& settings, bool hotkey_free = true) {
        if (settings) rig_.seed_settings(*settings);
        rig_.start_app({app_binary().string(), "--loopback-door"},
                       {"recording-state-changed", "history-updated", "navigate-to-section",
                        "settings-changed", "hotkey-registration-result", "recording-error",
                        "tray-availability-changed"});
        ASSERT_TRUE(
            eventually([&] { return !(minibar_ = window_with_role("minibar")).empty(); }, 30s));
        ASSERT_TRUE(eventually([&] { return !(main_ = window_with_role("main")).empty(); }, 30s));
        if (hotkey_free) {
            ASSERT_TRUE(rig_.wait_for_shortcut(kHotkey, 30s))
                << "the minibar page did not register its hotkey";
        }
        // The web views render in software: the minibar's first picture comes a little later.
        ASSERT_TRUE(eventually(
            [&] {
                return minibar_emblem(minibar_, dir_ / "minibar-idle.png") == EmblemColour::Gold;
            },
            20s));
    }

    Json call(const std::string& cmd, const Json& args = Json::object()) {
        auto reply = rig_.client().invoke(cmd, args);
        EXPECT_TRUE(reply) << cmd << ": " << reply.error();
        return reply ? *reply : Json();
    }

    void show_section(const std::string& id) {
        call("plugin:event|emit",
             Json{{"event", "navigate-to-section"}, {"payload", {{"section", id}}}});
        pause(600ms);
    }

    std::optional<Picture> picture(const std::string& window, const std::string& name) {
        return picture_of(window, dir_ / (name + ".png"));
    }

    // The main window takes the keyboard and its page's focus starts from the top of the sidebar.
    void focus_main_from_top() {
        focus_window(main_);
        click_at(main_, 60, 20);
    }

    // The page's first stop after the sidebar's, pressed.
    void press_first_button_of_the_content() {
        focus_main_from_top();
        press_keys(std::vector<std::string>(kSidebarStops + 1, "Tab"));
        press_keys({"Return"});
        pause(500ms);
    }

    // Captures a hotkey on the Hotkey page from keys pressed in the real window; the stored text.
    Json capture_hotkey(const std::string& keys) {
        std::size_t saved = rig_.client().events("settings-changed").size();
        press_first_button_of_the_content();  // "Change Hotkey"
        press_keys({keys});
        EXPECT_TRUE(rig_.client().wait_for("settings-changed", 10s, {}, saved))
            << keys << " was not saved";
        return call("get_hotkey");
    }

    Json hotkey_status() { return call("get_hotkey_status"); }

    // The red of a notice at the top of the content, right of the sidebar.
    bool shows_notice(const std::string& name) {
        auto shot = picture(main_, name);
        return shot &&
               !bounding_box(*shot, Box{200, 0, shot->width - 1, 260}, is_notice_red).empty();
    }

    // The top of the sidebar's tinted item: further down the further down the list it is.
    int active_item_top(const std::string& name) {
        auto shot = picture(main_, name);
        return shot ? sidebar_active_item_top(*shot) : -1;
    }

    // The sidebar's "Quit Zonvo" at its foot, as the window draws it: the box of the text and icon
    // below the last section item ("Updates", whose bottom is well above), or an empty box.
    Box quit_in_sidebar(const std::string& name) {
        auto shot = picture(main_, name);
        if (!shot) return {};
        auto bands = ink_bands(*shot, Box{0, shot->height - 90, 179, shot->height - 1}, 60);
        // The footer's rule above it is a line or two high.
        for (auto it = bands.rbegin(); it != bands.rend(); ++it) {
            if (it->bottom - it->top >= 8) return *it;
        }
        return {};
    }

    // Ends the app with a click on the sidebar's "Quit Zonvo", as a user would; its exit status.
    std::optional<int> quit_from_the_sidebar(const Box& quit) {
        click_at(main_, 90, (quit.top + quit.bottom) / 2);
        if (!eventually([&] { return !rig_.app_running(); }, 20s)) return std::nullopt;
        return rig_.stop_app();
    }

    DictationRig rig_;
    fs::path dir_;
    std::string minibar_, main_;
};

TEST_F(DesktopSettings, ANewUserSetsUpGroqOnThePagesAndDictates) {
    start(std::nullopt);
    forget_api_keys();
    ASSERT_TRUE(eventually([&] { return window_viewable(main_); }, 15s))
        << "onboarding did not open the main window";
    pause(1500ms);
    picture(main_, "1-welcome");

    // Each onboarding card has one button, the first stop of the keyboard.
    focus_window(main_);
    press_keys({"Tab", "Return"});
    pause(1500ms);
    picture(main_, "2-ready");
    press_keys({"Tab", "Return"});
    ASSERT_TRUE(eventually([&] { return call("get_onboarding_complete") == true; }, 10s));
    EXPECT_EQ(call("get_transcription_mode"), "CloudGroq");
    pause(800ms);
    picture(main_, "3-settings");

    // Without a key and without the service's endpoint, the hotkey leads to the transcription page
    // instead of a recording that could only fail.
    rig_.window().make_active();
    key_down(kKeys);
    auto navigate = rig_.client().wait_for("navigate-to-section", 10s);
    key_up(kKeys);
    ASSERT_TRUE(navigate);
    EXPECT_EQ(navigate->payload, (Json{{"section", "transcription"}}));
    EXPECT_FALSE(rig_.microphone().wait_for_reader(1s))
        << "a recording began without a way to transcribe it";
    pause(800ms);
    picture(main_, "4-transcription");

    // The key goes in as a user types it: the sidebar's stops, "Advanced Options" (open, since
    // Zonvo Cloud is not available) and the Groq console link come before the Groq key field.
    focus_main_from_top();
    press_keys(std::vector<std::string>(kSidebarStops + 3, "Tab"));
    type_text(kGroqKey);
    press_keys({"Tab", "Tab", "Return"});
    ASSERT_TRUE(eventually([&] { return call("has_own_groq_api_key") == true; }, 10s))
        << "the key typed into the page was not stored";
    EXPECT_EQ(call("get_transcription_mode"), "CloudGroq");
    EXPECT_EQ(call("has_api_key"), true);
    EXPECT_TRUE(rig_.client().wait_for("settings-changed", 5s, [](const Json& p) {
        return p.value("transcriptionMode", "") == "CloudGroq";
    }));
    pause(500ms);
    picture(main_, "5-key-saved");

    rig_.window().make_active();
    key_down(kKeys);
    ASSERT_TRUE(rig_.microphone().wait_for_reader(10s)) << "nothing records the microphone";
    rig_.microphone().feed(rig_.speech());
    key_up(kKeys);
    expect_delivered(rig_);
}

// A desktop without a tray (a bare window manager, GNOME without an indicator extension): the tray
// icon's menu is out of reach, so the main window offers its "Quit Zonvo", which ends the app as
// the menu's does, with exit code 0.
TEST_F(DesktopSettings, WithoutATrayTheMainWindowQuitsTheApp) {
    start(dictation_settings("PushToTalk"));
    EXPECT_EQ(call("is_tray_available"), false);
    call("show_main_window");
    ASSERT_TRUE(eventually([&] { return window_viewable(main_); }, 10s));
    Box quit;
    ASSERT_TRUE(
        eventually([&] { return !(quit = quit_in_sidebar("quit-in-sidebar")).empty(); }, 10s))
        << "no Quit Zonvo at the foot of the sidebar";
    EXPECT_NE(rig_.app_log().find("No tray on this desktop shows the Zonvo icon"),
              std::string::npos);

    auto status = quit_from_the_sidebar(quit);
    ASSERT_TRUE(status) << "the app did not end";
    EXPECT_EQ(*status, 0);
}

// A desktop whose tray shows the icon leaves the main window as it is; when the panel with the
// tray ends, the main window takes over its "Quit Zonvo".
TEST_F(DesktopSettings, ATrayThatGoesLeavesItsQuitToTheMainWindow) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(bus && *bus) << "no session bus";
    auto tray = std::make_unique<FakeStatusNotifierWatcher>(bus, true);
    ASSERT_TRUE(tray->running());
    start(dictation_settings("PushToTalk"));
    ASSERT_TRUE(eventually([&] { return !tray->items().empty(); }, 15s))
        << "the icon never reached the tray";
    EXPECT_EQ(call("is_tray_available"), true);
    call("show_main_window");
    ASSERT_TRUE(eventually([&] { return window_viewable(main_); }, 10s));
    pause(800ms);
    ASSERT_TRUE(picture(main_, "with-a-tray")) << "no picture of the main window";
    EXPECT_TRUE(quit_in_sidebar("with-a-tray").empty())
        << "the sidebar offers Quit Zonvo beside a tray";

    tray.reset();
    ASSERT_TRUE(rig_.client().wait_for("tray-availability-changed", 10s, [](const Json& p) {
        return p.value("available", true) == false;
    }));
    Box quit;
    ASSERT_TRUE(eventually([&] { return !(quit = quit_in_sidebar("tray-gone")).empty(); }, 10s))
        << "no Quit Zonvo once the tray had gone";
    auto status = quit_from_the_sidebar(quit);
    ASSERT_TRUE(status) << "the app did not end";
    EXPECT_EQ(*status, 0);
}

// The Super key held in the real window: WebKitGTK tells of it only through its own key events.
TEST_F(DesktopSettings, SuperIsCapturedOnTheHotkeyPage) {
    start(dictation_settings("PushToTalk"));
    call("show_main_window");
    ASSERT_TRUE(eventually([&] { return window_viewable(main_); }, 10s));
    show_section("hotkey");

    EXPECT_EQ(capture_hotkey("ctrl+super+F9"), "Control+Super+F9");
    EXPECT_TRUE(rig_.client().wait_for("hotkey-registration-result", 10s, [](const Json& p) {
        return p.value("hotkey", "") == "Control+Super+F9" && p.value("success", false);
    }));
    EXPECT_TRUE(rig_.wait_for_shortcut("Control+Super+F9", 10s));
    pause(500ms);
    picture(main_, "control-super-f9");

    EXPECT_EQ(capture_hotkey("super+F9"), "Super+F9");
    EXPECT_TRUE(rig_.wait_for_shortcut("Super+F9", 10s));
    pause(500ms);
    picture(main_, "super-f9");
}

// Another program holds the default hotkey when the app starts: the main window says so on every
// section and leads to the Hotkey page, where a hotkey that works puts it right.
TEST_F(DesktopSettings, AHotkeyHeldByAnotherProgramAtStartIsReported) {
    OtherProgramsGrab other(XK_grave, ControlMask);
    ASSERT_TRUE(other.held());
    start(dictation_settings("PushToTalk"), false);
    ASSERT_TRUE(eventually([&] { return hotkey_status()["error"].is_string(); }, 30s))
        << hotkey_status();
    Json status = hotkey_status();
    EXPECT_EQ(status["hotkey"], kHotkey);
    EXPECT_EQ(status["active"], nullptr);
    EXPECT_NE(status["error"].get<std::string>().find("already registered"), std::string::npos)
        << status;

    call("show_main_window");
    ASSERT_TRUE(eventually([&] { return window_viewable(main_); }, 10s));
    EXPECT_TRUE(eventually([&] { return shows_notice("notice-on-history"); }, 10s))
        << "no notice of the hotkey";
    const int history_top = active_item_top("history");

    // The notice's button leads to the Hotkey page, which says the same itself.
    press_first_button_of_the_content();
    EXPECT_TRUE(eventually([&] { return active_item_top("hotkey-page") > history_top + 60; }, 5s))
        << "the Hotkey page was not opened";
    pause(400ms);
    picture(main_, "hotkey-page");

    EXPECT_EQ(capture_hotkey("ctrl+alt+k"), "Control+Alt+K");
    ASSERT_TRUE(rig_.wait_for_shortcut("Control+Alt+K", 10s));
    EXPECT_TRUE(eventually([&] { return hotkey_status()["error"].is_null(); }, 5s));
    EXPECT_EQ(hotkey_status()["active"], "Control+Alt+K");
    show_section("history");
    EXPECT_TRUE(eventually([&] { return !shows_notice("no-notice-after"); }, 10s))
        << "the notice stayed after a hotkey that works was chosen";
}

// Pictures of every section as the user sees them, at the window's first and at its smallest size,
// kept for a look; each must show its heading.
TEST_F(DesktopSettings, EverySectionInTheRealWindow) {
    start(dictation_settings("PushToTalk"));
    call("show_main_window");
    ASSERT_TRUE(eventually([&] { return window_viewable(main_); }, 10s));
    const std::vector<std::string> sections = {"history",  "transcription", "recording", "hotkey",
                                               "features", "dictionary",    "snippets",  "commands",
                                               "backup",   "updates"};
    // At the smallest size, the sections with content and the last item of the sidebar.
    const std::vector<std::string> smallest = {"transcription", "recording", "hotkey", "features",
                                               "updates"};
    for (const auto& size : {std::pair{920, 720}, std::pair{800, 500}}) {
        run_quietly({"xdotool", "windowsize", main_, std::to_string(size.first),
                     std::to_string(size.second)});
        for (const auto& id : size.first == 920 ? sections : smallest) {
            show_section(id);
            // The sidebar's active item is tinted with the accent once the section is shown.
            const std::string name = std::to_string(size.first) + "-" + id;
            EXPECT_TRUE(eventually(
                [&] {
                    auto shot = picture(main_, name);
                    return shot &&
                           !bounding_box(*shot, Box{0, 0, 179, shot->height - 1}, [](Pixel p) {
                                return p.b > 90 && p.b > p.r + 40 && p.b > p.g + 20;
                            }).empty();
                },
                5s))
                << id;
            // The picture kept is the one after the section's fade-in.
            pause(400ms);
            picture(main_, name);
        }
    }
}

// A pixel of the web view's own drop-down plate: light grey, where the theme has none.
bool is_light_grey(Pixel p) {
    return std::min({p.r, p.g, p.b}) >= 160 &&
           std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) <= 24;
}

// The longest run of light grey pixels on any row of the region.
int longest_light_run(const Picture& shot, const Box& region) {
    int longest = 0;
    for (int y = region.top; y <= std::min(region.bottom, shot.height - 1); ++y) {
        int run = 0;
        for (int x = region.left; x <= std::min(region.right, shot.width - 1); ++x) {
            run = is_light_grey(shot.at(x, y)) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    return longest;
}

std::string join(const std::vector<int>& values) {
    std::string out;
    for (int v : values) out += (out.empty() ? "" : " ") + std::to_string(v);
    return out;
}

// The onboarding's last card as the real window draws it: the gaps between the words of a line
// are wider than those between its letters.
TEST_F(DesktopSettings, WordsStayApartInTheRealWindow) {
    Json settings = dictation_settings("PushToTalk");
    settings["onboarding_complete"] = false;  // the key it holds keeps the card free of other notes
    start(settings);
    ASSERT_TRUE(eventually([&] { return window_viewable(main_); }, 15s));
    pause(1500ms);
    focus_window(main_);
    press_keys({"Tab", "Return"});
    pause(1500ms);
    auto shot = picture(main_, "onboarding-ready");
    ASSERT_TRUE(shot);

    // Lines of the card, top to bottom, down to the blue "Start Using Zonvo" button; below the
    // key caps, the nearest band above the button that is taller than a line of text, stands
    // "Press together to start recording".
    const Box card{shot->width / 2 - 180, 0, shot->width / 2 + 180, shot->height - 1};
    auto bands = ink_bands(*shot, card, 60);
    auto blue = [&](const Box& band) {
        int count = 0;
        for (int x = band.left; x <= band.right; ++x) {
            Pixel p = shot->at(x, (band.top + band.bottom) / 2);
            count += p.b > 180 && p.b > p.r + 80;
        }
        return count > (band.right - band.left) / 2;
    };
    auto button = std::find_if(bands.begin(), bands.end(), blue);
    ASSERT_NE(button, bands.end()) << "no button found";
    auto caps = std::find_if(std::make_reverse_iterator(button), bands.rend(),
                             [](const Box& band) { return band.bottom - band.top >= 40; });
    ASSERT_NE(caps, bands.rend()) << "no key caps found";
    ASSERT_LT(caps.base(), button) << "no line below the key caps";
    const Box line = *caps.base();
    auto gaps = blank_runs(*shot, line, 90);
    std::sort(gaps.rbegin(), gaps.rend());
    SCOPED_TRACE("\"Press together to start recording\" at " + describe(line) + ", gaps " +
                 join(gaps));
    ASSERT_GT(gaps.size(), 4u);
    // Its four spaces are the four widest gaps, each wider than any gap inside a word.
    EXPECT_GT(gaps[3], gaps[4]);
}

// An empty state's hint at 4.5:1 or more, and drop-downs in the theme's colours, as the real
// window draws them.
TEST_F(DesktopSettings, FaintTextAndDropDownsReadInTheRealWindow) {
    start(dictation_settings("PushToTalk"));
    call("show_main_window");
    ASSERT_TRUE(eventually([&] { return window_viewable(main_); }, 10s));
    run_quietly({"xdotool", "windowsize", main_, "920", "720"});

    show_section("dictionary");
    pause(400ms);
    auto shot = picture(main_, "dictionary-empty");
    ASSERT_TRUE(shot);
    // Drawn text shows less contrast than its colour has (edges and thin strokes are only partly
    // covered), the more so the smaller it is: the sidebar's 11 px labels never show their
    // colour's, while the empty state's 13 px hint, the last line of the content, does. (The
    // theme's colours themselves are checked with the theme.)
    auto content = ink_bands(*shot, Box{181, 0, shot->width - 1, shot->height - 1}, 60);
    ASSERT_FALSE(content.empty());
    SCOPED_TRACE("empty-state hint at " + describe(content.back()));
    EXPECT_GE(text_contrast(*shot, content.back()), 4.5);

    // The microphone drop-down: no light plate anywhere on the page.
    show_section("recording");
    pause(400ms);
    shot = picture(main_, "recording");
    ASSERT_TRUE(shot);
    EXPECT_LT(longest_light_run(*shot, Box{181, 0, shot->width - 1, shot->height - 1}), 40);
}

// Pixels taken from pictures of the minibar with a toast above a bubble.
TEST(MinibarColours, OnlyTheBubbleCountsAsBubbleRed) {
    struct Case {
        const char* what;
        Pixel pixel;
        bool bubble;
    };
    const Case cases[] = {
        {"bubble plate", {185, 28, 28}, true},
        {"bubble plate, other paint", {183, 27, 27}, true},
        {"bubble plate beside its text", {165, 25, 25}, true},
        {"toast kind mark", {218, 63, 63}, false},
        {"toast kind mark's corner", {174, 50, 50}, false},
        {"toast kind mark's corner, other paint", {167, 49, 49}, false},
        {"toast plate", {18, 18, 18}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_bubble_red(c.pixel), c.bubble) << c.what;
}

TEST_F(DesktopSettings, MinibarToastAndBubbleStayInsideTheWindowAndOffTheButton) {
    // Toggle: the minibar's start is not withdrawn by the key's release.
    start(dictation_settings("Toggle"));
    const std::string longest =
        "Microphone is in use by another application. Please close other apps using the "
        "microphone.";
    const std::string refused =
        "Streaming error: Invalid API key: {\"err_code\":\"INVALID_AUTH\",\"err_msg\":\"Invalid "
        "credentials.\","
        "\"request_id\":\"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\"}";

    struct Seen {
        std::optional<Picture> shot;
        Box bubble, toast, button;
    };
    // Pictures until the bubble shows a long text (it is then as wide as it gets) and, when asked
    // for, a toast; the web view renders in software and may show a change a little later.
    auto look = [&](const std::string& name, bool with_toast) {
        Seen seen;
        eventually(
            [&] {
                seen.shot = picture(minibar_, name);
                if (!seen.shot) return false;
                const int w = seen.shot->width, h = seen.shot->height;
                // The record button: 36 px, centred, 14 px above the lower edge.
                seen.button = Box{w / 2 - 18, h - 14 - 36, w / 2 + 17, h - 15};
                const Box above{0, 0, w - 1, seen.button.top - 1};
                seen.bubble = bounding_box(*seen.shot, above, is_bubble_red);
                seen.toast = bounding_box(*seen.shot, above, is_toast);
                bool long_bubble =
                    !seen.bubble.empty() && seen.bubble.right - seen.bubble.left >= w - 30;
                return long_bubble && (!with_toast || !seen.toast.empty());
            },
            4s);
        return seen;
    };
    auto expect_inside = [](const Seen& seen, const Box& b) {
        const int w = seen.shot->width;
        // Never touching an edge: nothing of it is cut off.
        EXPECT_GT(b.left, 0);
        EXPECT_GT(b.top, 0);
        EXPECT_LT(b.right, w - 1);
        EXPECT_FALSE(b.overlaps(seen.button));
    };

    // A bubble alone: the longest recording-error text, on two lines between the top and the
    // button.
    call("plugin:event|emit",
         Json{{"event", "recording-error"},
              {"payload", {{"type", "microphone_busy"}, {"message", longest}}}});
    Seen alone = look("bubble-alone", false);
    ASSERT_TRUE(alone.shot);
    {
        SCOPED_TRACE("bubble " + describe(alone.bubble));
        ASSERT_FALSE(alone.bubble.empty());
        EXPECT_GE(alone.bubble.bottom - alone.bubble.top, 24)
            << "the long text should take two lines";
        expect_inside(alone, alone.bubble);
    }

    // A toast and a bubble at once: the back end records for someone else, so the minibar's own
    // start fails ("Recording failed"), and a refused key's reply comes as the bubble.
    call("start_recording");
    rig_.window().make_active();
    Seen both;
    // The toast lives 4.5 s; on a busy machine the web view may paint it too late for a picture,
    // so the failing start is repeated a few times at most.
    for (int attempt = 0; attempt < 3 && (both.toast.empty() || both.bubble.empty()); ++attempt) {
        std::size_t errors = rig_.client().events("recording-error").size();
        key_down(kKeys);
        key_up(kKeys);
        ASSERT_TRUE(rig_.client().wait_for("recording-error", 5s, {}, errors))
            << "the minibar's start did not fail";
        call("plugin:event|emit", Json{{"event", "streaming-status"},
                                       {"payload", {{"status", "error"}, {"error", refused}}}});
        both = look("toast-and-bubble", true);
    }
    ASSERT_TRUE(both.shot);
    SCOPED_TRACE("bubble " + describe(both.bubble) + ", toast " + describe(both.toast));
    ASSERT_FALSE(both.bubble.empty());
    ASSERT_FALSE(both.toast.empty());
    expect_inside(both, both.bubble);
    expect_inside(both, both.toast);
    EXPECT_LT(both.toast.bottom, both.bubble.top) << "the toast covers the bubble";

    // The button still answers a click while both are shown: once the other recording is over, a
    // click on it starts the minibar's own, and a second click ends it.
    // (The other recording heard nothing, so its stop replies "No audio recorded".)
    (void)rig_.client().invoke("stop_recording");
    auto box = window_box(minibar_);
    ASSERT_TRUE(box);
    click_at(minibar_, box->width / 2, box->height - 14 - 18);
    ASSERT_TRUE(rig_.microphone().wait_for_reader(10s)) << "a click on the button started nothing";
    rig_.microphone().feed(rig_.speech());
    click_at(minibar_, box->width / 2, box->height - 14 - 18);
    EXPECT_TRUE(rig_.client().wait_for("recording-state-changed", 20s, [](const Json& p) {
        return p.value("isRecording", true) == false;
    }));
}

// A right click shows no browser menu in either window; an editable field keeps its editing menu.
TEST_F(DesktopSettings, NoBrowserMenuOnARightClick) {
    Json settings = dictation_settings("PushToTalk");
    settings.erase("api_key");
    start(settings);
    forget_api_keys();
    call("show_main_window");
    ASSERT_TRUE(eventually([&] { return window_viewable(main_); }, 10s));
    show_section("transcription");
    const auto before = shown_top_level_windows();
    auto menu_opened = [&] {
        pause(700ms);
        auto now = shown_top_level_windows();
        bool added = now.size() > before.size();
        if (added) press_keys({"Escape"});
        pause(300ms);
        return added;
    };

    // Below the sidebar's last item: nothing there to edit.
    click_at(main_, 90, 650, 3);
    picture(main_, "main-right-click");
    EXPECT_FALSE(menu_opened()) << "the main window showed a menu";
    click_at(minibar_, 12, 12, 3);
    picture(minibar_, "minibar-right-click");
    EXPECT_FALSE(menu_opened()) << "the minibar showed a menu";

    // The same look-out sees the menu of the Groq key field (opened with the menu key).
    focus_main_from_top();
    press_keys(std::vector<std::string>(kSidebarStops + 3, "Tab"));
    press_keys({"Menu"});
    picture(main_, "field-menu");
    EXPECT_TRUE(menu_opened()) << "the key field lost its editing menu";
}

}  // namespace
}  // namespace zonvo::testing
