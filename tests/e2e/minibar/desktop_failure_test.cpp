// Failed dictations in the real app, as a user sees them on an X11 desktop with and without a
// compositing manager (xcompmgr), with no window manager and with one that frames the app's
// windows (openbox): the fake Groq service refuses the key (401), limits the rate (429) or fails
// (500), a voice-activated dictation hears no speech, the network is gone, the microphone is
// unplugged, and there is none from the start; the fake live Deepgram service refuses the key or
// loses the connection under a dictation. The minibar's pixels are read every few milliseconds (a
// frame of the app lasts 16) from the press until its message has gone: every toast shows its text
// from its first frame to its last and never a black box, no frame holds a black area, the texts
// are at least 11 px high with a contrast of at least 4.5:1 and whole (no ellipsis), one cause
// shows one message, and the main window is told the cause in the user's words. Pictures of each
// message go to <build>/test-artifacts/minibar-e2e/<test>/.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

#include "dictation_checks.h"
#include "eventually.h"
#include "frame_grabber.h"
#include "message_pixels.h"
#include "screen.h"
#include "work_window.h"
#include "x_desktop.h"

namespace zonvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using pixels::bubble_in;
using pixels::Message;
using pixels::toast_in;

fs::path app_binary() {
    return fs::path(std::getenv("ZONVO_BINARY_DIR")) / "src/app/zonvo";
}

const std::vector<std::string> kKeys{"Control_L", "grave"};
const std::string kNoMicrophone = "No microphone found. Connect one and try again.";

// What the watch saw of one failed dictation.
struct Watched {
    int frames = 0;
    int message_frames = 0;
    std::chrono::milliseconds shown{0};  // from its first frame to its last
    std::vector<std::string> faults;     // the first few frames that broke a rule
    std::optional<Message> sample;       // the message as it stood a while after it came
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
            ASSERT_TRUE(eventually([&] { return desktop.owned("WM_S0"); }, 20s, 50ms))
                << "openbox did not take the screen";
            // Below the windows it frames, as the user's work lies below the minibar.
            work_.lower();
        }
        if (GetParam().compositor) {
            compositor_ = std::make_unique<ChildProcess>(std::vector<std::string>{"xcompmgr"},
                                                         dir_ / "xcompmgr.log");
            // The app starts on a composited desktop, not one that becomes so a moment later.
            XDesktop desktop;
            ASSERT_TRUE(eventually([&] { return desktop.owned("_NET_WM_CM_S0"); }, 20s, 50ms))
                << "xcompmgr did not take the screen";
        }
        rig_.seed_settings(settings());
        rig_.start_app({app_binary().string(), "--loopback-door"}, {"recording-state-changed"});
        std::string id;
        ASSERT_TRUE(
            eventually([&] { return !(id = window_with_role("minibar")).empty(); }, 30s, 50ms));
        minibar_ = window_id(id);
        ASSERT_TRUE(rig_.wait_for_shortcut(kHotkey, 30s))
            << "the minibar page did not register its hotkey";
        ASSERT_TRUE(eventually([&] { return emblem() == EmblemColour::Gold; }, 30s, 50ms));
        run_quietly({"xdotool", "mousemove", "0", "0"});
    }

    void TearDown() override {
        if (HasFailure()) ADD_FAILURE() << "app log:\n" << rig_.app_log();
    }

    virtual Json settings() const { return dictation_settings("PushToTalk"); }

    EmblemColour emblem() {
        auto f = screen_.window(minibar_);
        return f ? emblem_colour(*f) : EmblemColour::Unknown;
    }

    void transcriptions_answer(FakeReply reply) {
        rig_.groq().set_handler([reply](const RecordedRequest&) { return reply; });
    }

    // Reads the minibar every few milliseconds until its message (`find`) has come and gone, or
    // `limit`. A message of the `other` kind beside it is a fault: one cause, one message.
    Watched watch(const std::string& name, std::optional<Message> (*find)(const Frame&),
                  std::chrono::milliseconds limit,
                  std::optional<Message> (*other)(const Frame&) = nullptr) {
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
                    pixels::save_png(*f, png);
                    w.faults.push_back(what + " at " + std::to_string(at) + " ms (" +
                                       png.filename().string() + ")");
                }
            };
            if (int black = pixels::black_pixels(*f); black >= 60)
                fault(std::to_string(black) + " black pixels");
            auto message = find(*f);
            if (message && other && other(*f)) fault("a second message beside it");
            if (message) {
                ++w.message_frames;
                if (came == Clock::time_point{}) came = Clock::now();
                gone = Clock::time_point{};
                w.shown =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - came);
                if (message->text_pixels < 20)
                    fault("a message box without text at " + pixels::describe(message->box));
                if (!saved && Clock::now() - came > 600ms) {
                    pixels::save_png(*f, dir_ / (name + ".png"));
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
        EXPECT_FALSE(w.sample->cut_short) << name << ": the text ends in an ellipsis";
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
        ASSERT_TRUE(eventually([&] { return emblem() == EmblemColour::Gold; }, 10s, 50ms));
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

    // The microphone is unplugged: told while the key is still held, once, whole and long enough
    // to read, and no timer runs on.
    ASSERT_TRUE(rig_.client().invoke(
        "plugin:event|emit",
        Json{{"event", "settings-changed"}, {"payload", {{"recordingMode", "PushToTalk"}}}}));
    rig_.microphone().unload();
    before = rig_.client().events("recording-state-changed").size();
    screen_.key_down(kKeys);
    const auto pressed = Clock::now();
    Watched unplugged = watch("no-microphone", bubble_in, 20s, toast_in);
    screen_.key_up(kKeys);
    expect_readable(unplugged, "no-microphone");
    EXPECT_GE(unplugged.shown, 9s) << "the message went too soon to be read";
    EXPECT_EQ(told(before), "Recording failed: " + kNoMicrophone);
    EXPECT_EQ(emblem(), EmblemColour::Gold) << "the minibar still shows a recording";
    EXPECT_LT(Clock::now() - pressed, 25s);
}

// The app starts with no microphone, and the user presses the hotkey while the minibar still
// says so: one message, worded once, whole, for long enough to read.
class MinibarWithoutMicrophone : public MinibarFailures {
  protected:
    void SetUp() override {
        rig_.microphone().unload();
        MinibarFailures::SetUp();
    }
};

TEST_P(MinibarWithoutMicrophone, APressIsToldInTheOneMessageOfTheStart) {
    // How the first frames of a message come in is another test's matter.
    ASSERT_TRUE(eventually(
        [&] {
            auto f = screen_.window(minibar_);
            return f && bubble_in(*f);
        },
        10s, 50ms))
        << "the start-up check told nothing";
    std::this_thread::sleep_for(1s);
    Watched at_start = watch("no-microphone-at-start", bubble_in, 2s, toast_in);
    expect_readable(at_start, "no-microphone-at-start");

    const std::size_t before = rig_.client().events("recording-state-changed").size();
    screen_.key_down(kKeys);
    Watched pressed = watch("no-microphone-pressed", bubble_in, 20s, toast_in);
    screen_.key_up(kKeys);
    expect_readable(pressed, "no-microphone-pressed");
    EXPECT_GE(pressed.shown, 9s) << "the message went too soon to be read";
    EXPECT_EQ(told(before), "Recording failed: " + kNoMicrophone);

    // The reading sees a text that is cut short: a message too long for the bubble is.
    ASSERT_TRUE(rig_.client().invoke(
        "plugin:event|emit",
        Json{{"event", "recording-error"},
             {"payload",
              {{"type", "unknown"},
               {"message",
                "Recording failed: the sound server closed the stream while the device was "
                "being opened, and the next device in the list could not be opened either"}}}}));
    ASSERT_TRUE(eventually(
        [&] {
            auto f = screen_.window(minibar_);
            auto m = f ? bubble_in(*f) : std::nullopt;
            return m && m->cut_short;
        },
        10s, 50ms))
        << "a text cut short was not seen as such";
}

std::string desktop_name(const ::testing::TestParamInfo<Desktop>& info) {
    return std::string(info.param.window_manager ? "Openbox" : "") +
           (info.param.compositor ? "WithCompositor" : "WithoutCompositor");
}

INSTANTIATE_TEST_SUITE_P(Desktop, MinibarFailures,
                         ::testing::Values(Desktop{false, false}, Desktop{false, true},
                                           Desktop{true, false}, Desktop{true, true}),
                         desktop_name);
// The messages of one cause and of the live road read alike on every desktop: a window manager
// without a compositing manager, the hardest case for the window's cut, and a compositing manager.
INSTANTIATE_TEST_SUITE_P(Desktop, MinibarWithoutMicrophone,
                         ::testing::Values(Desktop{true, false}, Desktop{false, true}), desktop_name);

// Dictations streamed live to the fake Deepgram service, whose failures read as the batch ones.
class MinibarLiveFailures : public MinibarFailures {
  protected:
    Json settings() const override {
        Json s = dictation_settings("PushToTalk", "CloudDeepgram");
        s["deepgram_api_key"] = kDeepgramKey;
        return s;
    }
};

TEST_P(MinibarLiveFailures, LiveFailuresAreToldReadablyNamingTheirCause) {
    // The service refuses the key as the stream opens: the start fails while the key is held.
    FakeLiveScript refused = live_script();
    refused.mode = FakeLiveScript::Mode::Refuse;
    refused.refuse_status = 401;
    rig_.deepgram().set_script(refused);
    rig_.window().make_active();
    screen_.key_down(kKeys);
    expect_readable(watch("live-key-refused-401", toast_in, 15s), "live-key-refused-401");
    screen_.key_up(kKeys);
    EXPECT_NE(rig_.app_log().find("HTTP error: 401 Unauthorized"), std::string::npos);
    ASSERT_TRUE(eventually([&] { return emblem() == EmblemColour::Gold; }, 10s, 50ms));

    // The connection breaks under the dictation before any word came back: the bubble says so
    // while the key is held, and the stop says it as a batch dictation without a network does.
    FakeLiveScript dropped = live_script();
    dropped.mode = FakeLiveScript::Mode::Drop;
    dropped.drop_after_audio = 300ms;
    dropped.messages.clear();
    rig_.deepgram().set_script(dropped);
    const std::size_t before = rig_.client().events("recording-state-changed").size();
    rig_.window().make_active();
    screen_.key_down(kKeys);
    ASSERT_TRUE(rig_.microphone().wait_for_reader(10s));
    rig_.microphone().feed(std::vector<char>(
        rig_.speech().begin(),
        rig_.speech().begin() + std::min<std::size_t>(rig_.speech().size(), 32000)));
    expect_readable(watch("live-connection-lost-while-held", bubble_in, 15s),
                    "live-connection-lost-while-held");
    screen_.key_up(kKeys);
    expect_readable(watch("live-connection-lost-at-stop", bubble_in, 15s),
                    "live-connection-lost-at-stop");
    EXPECT_EQ(told(before), "Stop failed: No internet. Try Local transcription.");
    EXPECT_NE(rig_.app_log().find("Live connection lost during a dictation"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Desktop, MinibarLiveFailures,
                         ::testing::Values(Desktop{true, false}, Desktop{false, true}), desktop_name);

}  // namespace
}  // namespace zonvo::testing
