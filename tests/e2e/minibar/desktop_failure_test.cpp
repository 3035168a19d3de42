// Failed dictations in the real app, as a user sees them on an X11 desktop with and without a
// compositing manager (xcompmgr), with no window manager and with one that frames the app's
// windows (openbox): the fake Groq service refuses the key (401), limits the rate (429) or fails
// (500), a voice-activated dictation hears no speech, the network is gone and the microphone is
// unplugged. The minibar's pixels are read every few milliseconds (a frame of the app lasts 16)
// from the press until its message has gone: every toast shows its text from its first frame to
// its last and never a black box, no frame holds a black area, the texts are at least 11 px high
// with a contrast of at least 4.5:1, and the main window is told the cause in the user's words.
// Pictures of each message go to <build>/test-artifacts/minibar-e2e/<test>/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "dictation_checks.h"
#include "frame_grabber.h"
#include "screen.h"
#include "work_window.h"
#include "x_desktop.h"

namespace zonvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

fs::path app_binary() {
    return fs::path(std::getenv("ZONVO_BINARY_DIR")) / "src/app/zonvo";
}

const std::vector<std::string> kKeys{"Control_L", "grave"};

struct Box {
    int left = 0, top = 0, right = -1, bottom = -1;  // inclusive; empty when right < left
    bool empty() const { return right < left; }
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

std::string describe(const Box& b) {
    if (b.empty()) return "(nothing)";
    std::ostringstream out;
    out << "x " << b.left << ".." << b.right << ", y " << b.top << ".." << b.bottom;
    return out.str();
}

template <class Accept>
Box bounding_box(const Frame& f, Box region, Accept accept) {
    Box found{f.width, f.height, -1, -1};
    for (int y = std::max(0, region.top); y <= std::min(f.height - 1, region.bottom); ++y) {
        for (int x = std::max(0, region.left); x <= std::min(f.width - 1, region.right); ++x) {
            if (!accept(f.at(x, y))) continue;
            found.left = std::min(found.left, x);
            found.right = std::max(found.right, x);
            found.top = std::min(found.top, y);
            found.bottom = std::max(found.bottom, y);
        }
    }
    return found.right < found.left ? Box{} : found;
}

// WCAG's relative luminance and contrast ratio.
double luminance(Rgb c) {
    auto lin = [](int v) {
        double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}
double contrast(Rgb a, Rgb b) {
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What was never painted: the X server's black.
bool is_black(Rgb p) {
    return std::max({p.r, p.g, p.b}) <= 6;
}
// The toast's near-black ground, alone or blended with the work below.
bool is_toast_ground(Rgb p) {
    int hi = std::max({p.r, p.g, p.b}), lo = std::min({p.r, p.g, p.b});
    return hi <= 42 && lo >= 10 && hi - lo <= 10;
}
// The error bubble's ground, #b91c1c.
bool is_bubble_ground(Rgb p) {
    return p.r > 160 && p.r < 200 && p.g < 45 && p.b < 45;
}
bool is_light_text(Rgb p) {
    return std::min({p.r, p.g, p.b}) > 150;
}

// A message box found in a frame, and what is written in it.
struct Message {
    Box box;
    int text_pixels = 0;
    double contrast = 0;  // the text's brightest pixel against the box's commonest colour
    int glyph_rows = 0;   // height of the first capital letter
};

// Height of the first glyph (from `from_x` on) of the box's first line: the columns it spans up to
// the first column without ink, and the rows of ink in them down to the first empty row.
int first_glyph_rows(const Frame& f, const Box& box, int from_x) {
    auto ink_in_column = [&](int x) {
        for (int y = box.top; y <= box.bottom; ++y)
            if (is_light_text(f.at(x, y))) return true;
        return false;
    };
    int first = from_x;
    while (first <= box.right && !ink_in_column(first)) ++first;
    int last = first;
    while (last + 1 <= box.right && ink_in_column(last + 1)) ++last;
    if (first > box.right) return 0;
    int top = -1, bottom = -1;
    for (int y = box.top; y <= box.bottom; ++y) {
        bool ink = false;
        for (int x = first; x <= last && !ink; ++x) ink = is_light_text(f.at(x, y));
        if (ink && top < 0) top = y;
        if (ink) bottom = y;
        if (!ink && top >= 0) break;
    }
    return top < 0 ? 0 : bottom - top + 1;
}

std::optional<Message> read_message(const Frame& f, const Box& region, bool (*ground)(Rgb),
                                    int text_from) {
    Box box = bounding_box(f, region, ground);
    if (box.empty() || box.width() < 60 || box.height() < 10) return std::nullopt;
    Message m;
    m.box = box;
    Rgb brightest{0, 0, 0};
    std::map<int, int> grounds;  // packed colour -> count
    for (int y = box.top; y <= box.bottom; ++y) {
        for (int x = box.left; x <= box.right; ++x) {
            Rgb p = f.at(x, y);
            if (is_light_text(p)) {
                ++m.text_pixels;
                if (luminance(p) > luminance(brightest)) brightest = p;
            } else if (ground(p)) {
                ++grounds[(p.r << 16) | (p.g << 8) | p.b];
            }
        }
    }
    auto common = std::max_element(grounds.begin(), grounds.end(),
                                   [](auto& a, auto& b) { return a.second < b.second; });
    if (common != grounds.end()) {
        Rgb g{common->first >> 16, (common->first >> 8) & 255, common->first & 255};
        m.contrast = contrast(brightest, g);
    }
    m.glyph_rows = first_glyph_rows(f, box, box.left + text_from);
    return m;
}

// The minibar's toast lies along the top, above the button (which begins 40 px from the top).
std::optional<Message> toast_in(const Frame& f) {
    // Its text begins after the red mark and the padding on its left.
    return read_message(f, Box{0, 0, f.width - 1, f.height - 51}, is_toast_ground, 8);
}
std::optional<Message> bubble_in(const Frame& f) {
    // Its text begins after the alert icon.
    return read_message(f, Box{0, 0, f.width - 1, f.height - 51}, is_bubble_ground, 24);
}

int black_pixels(const Frame& f) {
    int n = 0;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) n += is_black(f.at(x, y));
    return n;
}

void save_png(const Frame& f, const fs::path& png) {
    fs::path ppm = png;
    ppm.replace_extension(".ppm");
    f.save_ppm(ppm);
    run_quietly({"convert", ppm.string(), png.string()});
    fs::remove(ppm);
}

// What the watch saw of one failed dictation.
struct Watched {
    int frames = 0;
    int message_frames = 0;
    std::vector<std::string> faults;  // the first few frames that broke a rule
    std::optional<Message> sample;    // the message as it stood a while after it came
};

struct Desktop {
    bool window_manager = false;
    bool compositor = false;
};
void PrintTo(const Desktop& d, std::ostream* out) {
    *out << (d.window_manager ? "openbox" : "no window manager") << ", "
         << (d.compositor ? "xcompmgr" : "no compositing manager");
}

class MinibarFailures : public ::testing::TestWithParam<Desktop> {
  protected:
    void SetUp() override {
        dir_ = artifacts();
        if (GetParam().window_manager) {
            window_manager_ = std::make_unique<ChildProcess>(
                std::vector<std::string>{"openbox", "--sm-disable"}, dir_ / "openbox.log");
            XDesktop desktop;
            ASSERT_TRUE(eventually_true([&] { return desktop.owned("WM_S0"); }, 20s))
                << "openbox did not take the screen";
            // Below the windows it frames, as the user's work lies below the minibar.
            work_.lower();
        }
        if (GetParam().compositor)
            compositor_ = std::make_unique<ChildProcess>(std::vector<std::string>{"xcompmgr"},
                                                         dir_ / "xcompmgr.log");
        rig_.seed_settings(dictation_settings("PushToTalk"));
        rig_.start_app({app_binary().string(), "--loopback-door"}, {"recording-state-changed"});
        std::string id;
        ASSERT_TRUE(
            eventually_true([&] { return !(id = window_with_role("minibar")).empty(); }, 30s));
        minibar_ = window_id(id);
        ASSERT_TRUE(rig_.wait_for_shortcut(kHotkey, 30s))
            << "the minibar page did not register its hotkey";
        ASSERT_TRUE(eventually_true([&] { return emblem() == EmblemColour::Gold; }, 30s));
        run_quietly({"xdotool", "mousemove", "0", "0"});
    }

    void TearDown() override {
        if (HasFailure()) ADD_FAILURE() << "app log:\n" << rig_.app_log();
    }

    static bool eventually_true(const std::function<bool()>& check,
                                std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (!check()) {
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    EmblemColour emblem() {
        auto f = screen_.window(minibar_);
        return f ? emblem_colour(*f) : EmblemColour::Unknown;
    }

    void transcriptions_answer(FakeReply reply) {
        rig_.groq().set_handler([reply](const RecordedRequest&) { return reply; });
    }

    // Reads the minibar every few milliseconds until its message (`find`) has come and gone, or
    // `limit`.
    Watched watch(const std::string& name, std::optional<Message> (*find)(const Frame&),
                  std::chrono::milliseconds limit) {
        Watched w;
        const auto start = Clock::now();
        // When the message first showed, and when it last went; zero while it has not.
        Clock::time_point came{}, gone{};
        bool saved = false;
        while (Clock::now() - start < limit) {
            auto f = screen_.window(minibar_);
            if (!f) {
                std::this_thread::sleep_for(20ms);
                continue;
            }
            ++w.frames;
            const auto at =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            auto fault = [&](const std::string& what) {
                if (w.faults.size() < 5) {
                    const fs::path png =
                        dir_ / (name + "-fault-" + std::to_string(w.faults.size()) + ".png");
                    save_png(*f, png);
                    w.faults.push_back(what + " at " + std::to_string(at) + " ms (" +
                                       png.filename().string() + ")");
                }
            };
            if (int black = black_pixels(*f); black >= 60)
                fault(std::to_string(black) + " black pixels");
            auto message = find(*f);
            if (message) {
                ++w.message_frames;
                if (came == Clock::time_point{}) came = Clock::now();
                gone = Clock::time_point{};
                if (message->text_pixels < 20)
                    fault("a message box without text at " + describe(message->box));
                if (!saved && Clock::now() - came > 600ms) {
                    save_png(*f, dir_ / (name + ".png"));
                    w.sample = message;
                    saved = true;
                }
            } else if (came != Clock::time_point{} && gone == Clock::time_point{}) {
                gone = Clock::now();
            }
            if (gone != Clock::time_point{} && Clock::now() - gone > 700ms) break;
            std::this_thread::sleep_for(2ms);
        }
        return w;
    }

    // The failure the minibar told the main window since `from` events, in the user's words.
    std::string told(std::size_t from) {
        auto e = rig_.client().wait_for(
            "recording-state-changed", 15s, [](const Json& p) { return p.contains("failure"); },
            from);
        return e ? e->payload["failure"].value("title", "") + ": " +
                       e->payload["failure"].value("message", "")
                 : "(nothing)";
    }

    void expect_readable(const Watched& w, const std::string& name) {
        EXPECT_GT(w.message_frames, 20) << name << ": the message showed in " << w.message_frames
                                        << " of " << w.frames << " frames";
        for (const auto& f : w.faults) ADD_FAILURE() << name << ": " << f;
        ASSERT_TRUE(w.sample) << name << ": no message was seen";
        EXPECT_GE(w.sample->contrast, 4.5) << name << ": text contrast";
        // A capital letter of 11 px text is 8 pixels high.
        EXPECT_GE(w.sample->glyph_rows, 8) << name << ": text too small";
    }

    // One push-to-talk dictation of a second of speech.
    void dictate() {
        std::vector<char> speech(
            rig_.speech().begin(),
            rig_.speech().begin() + std::min<std::size_t>(rig_.speech().size(), 32000));
        rig_.window().make_active();
        screen_.key_down(kKeys);
        ASSERT_TRUE(rig_.microphone().wait_for_reader(10s));
        rig_.microphone().feed(speech);
        std::this_thread::sleep_for(300ms);
        screen_.key_up(kKeys);
    }

    WorkWindow work_;  // mapped before the app, so the app's windows lie above it
    std::unique_ptr<ChildProcess> window_manager_;
    std::unique_ptr<ChildProcess> compositor_;
    DictationRig rig_;
    FrameGrabber screen_;
    fs::path dir_;
    unsigned long minibar_ = 0;
};

TEST_P(MinibarFailures, EveryFailureIsToldReadablyNamingItsCause) {
    struct Case {
        const char* name;
        FakeReply reply;
        const char* words;
        std::chrono::milliseconds limit;
    };
    const std::vector<Case> cases = {
        {"key-refused-401",
         FakeReply::json(
             401, R"({"error":{"message":"Invalid API Key","type":"invalid_request_error"}})"),
         "Stop failed: Groq refused the API key. Check it in Settings.", 15s},
        {"rate-limited-429",
         FakeReply::json(429, R"({"error":{"message":"Rate limit reached","type":"tokens"}})"),
         "Stop failed: Too many requests to Groq. Try again in a moment.", 15s},
        // Tried four times over three and a half seconds first.
        {"service-failed-500",
         FakeReply::json(500,
                         R"({"error":{"message":"Internal server error","type":"server_error"}})"),
         "Stop failed: Groq could not transcribe this. Please try again.", 20s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transcriptions_answer(c.reply);
        const std::size_t before = rig_.client().events("recording-state-changed").size();
        dictate();
        expect_readable(watch(c.name, toast_in, c.limit), c.name);
        EXPECT_EQ(told(before), c.words);
        ASSERT_TRUE(eventually_true([&] { return emblem() == EmblemColour::Gold; }, 10s));
    }

    // Offline: the bubble above the button says so.
    transcriptions_answer(FakeReply::reset());
    std::size_t before = rig_.client().events("recording-state-changed").size();
    dictate();
    expect_readable(watch("offline", bubble_in, 15s), "offline");
    EXPECT_EQ(told(before), "Stop failed: No internet. Try Local transcription.");

    // Voice-activated, and nobody speaks: the second press stops it.
    ASSERT_TRUE(rig_.client().invoke(
        "plugin:event|emit",
        Json{{"event", "settings-changed"}, {"payload", {{"recordingMode", "VoiceActivated"}}}}));
    before = rig_.client().events("recording-state-changed").size();
    screen_.key_down(kKeys);
    screen_.key_up(kKeys);
    ASSERT_TRUE(rig_.microphone().wait_for_reader(10s));
    std::this_thread::sleep_for(1500ms);
    screen_.key_down(kKeys);
    screen_.key_up(kKeys);
    expect_readable(watch("no-speech", toast_in, 15s), "no-speech");
    EXPECT_EQ(told(before), "Stop failed: No speech heard. Speak after the tone and try again.");

    // The microphone is unplugged: told while the key is still held, and no timer runs on.
    ASSERT_TRUE(rig_.client().invoke(
        "plugin:event|emit",
        Json{{"event", "settings-changed"}, {"payload", {{"recordingMode", "PushToTalk"}}}}));
    rig_.microphone().unload();
    before = rig_.client().events("recording-state-changed").size();
    screen_.key_down(kKeys);
    const auto pressed = Clock::now();
    Watched unplugged = watch("no-microphone", toast_in, 15s);
    screen_.key_up(kKeys);
    expect_readable(unplugged, "no-microphone");
    EXPECT_EQ(told(before),
              "Recording failed: No microphone found. Please connect a microphone and try again.");
    EXPECT_EQ(emblem(), EmblemColour::Gold) << "the minibar still shows a recording";
    EXPECT_LT(Clock::now() - pressed, 20s);
}

INSTANTIATE_TEST_SUITE_P(Desktop, MinibarFailures,
                         ::testing::Values(Desktop{false, false}, Desktop{false, true},
                                           Desktop{true, false}, Desktop{true, true}),
                         [](const auto& info) {
                             return std::string(info.param.window_manager ? "Openbox" : "") +
                                    (info.param.compositor ? "WithCompositor"
                                                           : "WithoutCompositor");
                         });

}  // namespace
}  // namespace zonvo::testing
