// One dictation as a person makes it on an X11 desktop, in the real app with its WebKitGTK windows:
// the hotkey is held with xdotool while a PulseAudio source speaks, and the words must arrive in
// the window that had the focus. Tones are heard on the sound server's output; the minibar's
// states are read from pictures of its window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "dictation_checks.h"
#include "screen.h"
#include "tone_listener.h"

namespace zonvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The default hotkey "CommandOrControl+`" as keys on the X keyboard.
const std::string kKeys = "ctrl+grave";

fs::path app_binary() { return fs::path(std::getenv("ZONVO_BINARY_DIR")) / "src/app/zonvo"; }

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return check();
}

std::vector<double> frequencies(const std::vector<HeardTone>& tones) {
    std::vector<double> out;
    for (const auto& t : tones) out.push_back(t.frequency);
    return out;
}

class DesktopDictation : public ::testing::Test {
protected:
    explicit DesktopDictation(GroqScript script = {}, FakeLiveScript live = live_script())
        : rig_(std::move(script), std::move(live)) {}

    void TearDown() override {
        if (HasFailure()) ADD_FAILURE() << "app log:\n" << rig_.app_log();
    }

    void open(const Json& settings) {
        dir_ = artifacts();
        rig_.seed_settings(settings);
        rig_.start_app({app_binary().string(), "--loopback-door"},
                       {"recording-state-changed", "history-updated", "navigate-to-section", "vad-speech-ended",
                        "streaming-transcript", "streaming-status"});
        ASSERT_TRUE(eventually([&] { return !(minibar_ = window_with_role("minibar")).empty(); }, 30s));
        ASSERT_TRUE(rig_.wait_for_shortcut(kHotkey, 30s)) << "the minibar page did not register its hotkey";
        // The user works in another window; the minibar never takes the focus from it.
        rig_.window().make_active();
        ASSERT_TRUE(shows(EmblemColour::Gold, "idle", 15s));
    }

    // The picture taken last for a name stays in the artifacts.
    EmblemColour emblem(const std::string& name) { return minibar_emblem(minibar_, dir_ / ("minibar-" + name + ".png")); }

    // The web view renders in software and may show a change a little later.
    bool shows(EmblemColour colour, const std::string& name, std::chrono::milliseconds within = 5s) {
        return eventually([&] { return emblem(name) == colour; }, within);
    }

    // Speaks into the microphone once the recording has begun, showing the recording state meanwhile.
    void speak() {
        ASSERT_TRUE(rig_.microphone().wait_for_reader(10s)) << "nothing records the microphone";
        EXPECT_TRUE(shows(EmblemColour::Red, "recording"));
        rig_.microphone().feed(rig_.speech());
    }

    DictationRig rig_;
    fs::path dir_;
    std::string minibar_;
};

TEST_F(DesktopDictation, PushToTalk) {
    open(dictation_settings("PushToTalk"));
    ToneListener ears(rig_.monitor_source(), dir_);
    key_down(kKeys);
    speak();
    key_up(kKeys);
    expect_delivered(rig_);
    EXPECT_TRUE(shows(EmblemColour::Gold, "idle-again"));
    EXPECT_EQ(frequencies(ears.stop()), (std::vector<double>{880, 440}));
}

TEST_F(DesktopDictation, Toggle) {
    open(dictation_settings("Toggle"));
    ToneListener ears(rig_.monitor_source(), dir_);
    key_down(kKeys);
    key_up(kKeys);
    speak();
    key_down(kKeys);
    key_up(kKeys);
    expect_delivered(rig_);
    EXPECT_EQ(frequencies(ears.stop()), (std::vector<double>{880, 440}));
}

// One press, then the speaker talks and falls silent: the recording ends by itself and the words
// arrive without a second press.
TEST_F(DesktopDictation, VoiceActivated) {
    open(dictation_settings("VoiceActivated"));
    ToneListener ears(rig_.monitor_source(), dir_);
    key_down(kKeys);
    key_up(kKeys);
    ASSERT_TRUE(rig_.microphone().wait_for_reader(10s)) << "nothing listens to the microphone";
    EXPECT_TRUE(shows(EmblemColour::Red, "listening"));
    // Half a second of room silence, the words, then the silence that ends them: long enough for
    // the 2.5 s the app waits, and what is left after fits the pipe nobody reads any more.
    std::vector<char> pcm(16000, 0);
    pcm.insert(pcm.end(), rig_.speech().begin(), rig_.speech().end());
    pcm.resize(pcm.size() + 16000 * 2 * 4, 0);
    rig_.microphone().feed(pcm);
    ASSERT_TRUE(rig_.client().wait_for("vad-speech-ended", 10s)) << "the end of speech was not announced";
    expect_delivered(rig_, false);
    EXPECT_TRUE(shows(EmblemColour::Gold, "idle-again"));
    EXPECT_EQ(frequencies(ears.stop()), (std::vector<double>{880, 440}));
    EXPECT_EQ(rig_.client().events("vad-speech-ended").size(), 1u);
}

// The transcription takes a while here, so the page's wait for it can be seen.
class SlowServiceDictation : public DesktopDictation {
protected:
    SlowServiceDictation() : DesktopDictation(GroqScript{.transcription_delay = 2000ms}) {}
};

TEST_F(SlowServiceDictation, ShowsProcessingUntilTheTextIsDelivered) {
    open(dictation_settings("PushToTalk"));
    key_down(kKeys);
    speak();
    key_up(kKeys);
    EXPECT_TRUE(shows(EmblemColour::Turned, "processing", 2000ms));
    expect_delivered(rig_);
    EXPECT_TRUE(shows(EmblemColour::Gold, "idle-again"));
}

// Where speech begins in 16-bit audio: the first sample well above the quiet before it.
std::size_t onset(const std::vector<std::int16_t>& samples) {
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::abs(static_cast<int>(samples[i])) > 1500) return i;
    return samples.size();
}

std::vector<std::int16_t> as_samples(const std::vector<char>& pcm) {
    std::vector<std::int16_t> out(pcm.size() / 2);
    std::memcpy(out.data(), pcm.data(), out.size() * 2);
    return out;
}

// How alike two stretches of sound are, from -1 to 1.
double likeness(const std::int16_t* a, const std::int16_t* b, std::size_t n) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The service opens its stream slowly, so the first words are spoken before it answers.
class LiveDictation : public DesktopDictation {
protected:
    static FakeLiveScript slow_to_open() {
        FakeLiveScript script = live_script();
        script.handshake_delay = 1200ms;
        return script;
    }
    LiveDictation() : DesktopDictation(GroqScript{}, slow_to_open()) {}
};

TEST_F(LiveDictation, WordsShowWhileSpokenAndArriveAtRelease) {
    Json settings = dictation_settings("PushToTalk", "CloudDeepgram");
    settings["deepgram_api_key"] = kDeepgramKey;
    open(settings);
    ToneListener ears(rig_.monitor_source(), dir_);
    key_down(kKeys);
    speak();
    ASSERT_TRUE(rig_.client().wait_for("streaming-transcript", 10s));
    EXPECT_TRUE(eventually([&] { return minibar_shows_transcript(minibar_, dir_ / "minibar-live-transcript.png"); }, 5s))
        << "no live transcript in the minibar";
    EXPECT_EQ(emblem("streaming"), EmblemColour::Red);
    key_up(kKeys);

    ASSERT_TRUE(rig_.window().wait_for_pastes(1, 30s)) << "no text arrived in the test window";
    EXPECT_EQ(rig_.window().pastes(), std::vector<std::string>{kLiveCleanedText});
    ASSERT_TRUE(rig_.client().wait_for("history-updated", 5s));
    auto history = rig_.client().invoke("get_history_entries", Json{{"limit", 5}});
    ASSERT_TRUE(history) << history.error();
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ((*history)[0]["raw_text"], kLiveFinalText);
    EXPECT_EQ((*history)[0]["processed_text"], kLiveCleanedText);
    EXPECT_EQ(frequencies(ears.stop()), (std::vector<double>{880, 440}));
    EXPECT_EQ(rig_.transcriptions(), 0u) << "the batch service was asked too";

    // One connection, closed at the end, that heard the speech from its first sound although
    // the speech began before the service had answered the opening.
    ASSERT_TRUE(rig_.deepgram().wait_until([](const auto& c) { return c.size() == 1 && c[0].ended; }, 10s));
    auto connection = rig_.deepgram().connections()[0];
    EXPECT_TRUE(connection.close_received);
    auto heard = connection.samples();
    auto spoken = as_samples(rig_.speech());
    const std::size_t heard_at = onset(heard), spoken_at = onset(spoken);
    const std::size_t stretch = 4800;  // the first 300 ms of the speech
    ASSERT_LE(heard_at + stretch, heard.size()) << "the speech never reached the service";
    ASSERT_LE(spoken_at + stretch, spoken.size());
    EXPECT_GT(likeness(&heard[heard_at], &spoken[spoken_at], stretch), 0.9)
        << "the service heard the speech begin elsewhere than it began";
    EXPECT_GE(connection.frame_times.front() - connection.request_at, 1100ms);
}

// A German layout prints ^ on the key left of 1 and types no plain ` anywhere; the default hotkey
// is that key all the same, as the onboarding draws it.
class LayoutDictation : public DesktopDictation, public ::testing::WithParamInterface<const char*> {
  protected:
    void TearDown() override {
        DesktopDictation::TearDown();
        run_quietly({"setxkbmap", "us"});
    }
};

TEST_P(LayoutDictation, TheDefaultHotkeyIsTheKeyLeftOfOne) {
    ASSERT_EQ(run_quietly({"setxkbmap", GetParam()}), 0);
    open(dictation_settings("PushToTalk"));
    // Ctrl and the key by its keycode, whatever the layout types with it: TLDE is 49 on the evdev
    // keyboard that Xvfb describes.
    const std::string keys = "ctrl+49";
    key_down(keys);
    speak();
    key_up(keys);
    expect_delivered(rig_);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutDictation, ::testing::Values("us", "de"));

TEST_F(DesktopDictation, MissingDeepgramKeyOpensTheTranscriptionSettingsSilently) {
    Json settings = dictation_settings("PushToTalk", "CloudDeepgram");
    settings.erase("api_key");
    open(settings);
    std::string main = window_with_role("main");
    ASSERT_FALSE(main.empty());
    ASSERT_FALSE(window_viewable(main));

    ToneListener ears(rig_.monitor_source(), dir_);
    key_down(kKeys);
    auto navigate = rig_.client().wait_for("navigate-to-section", 10s);
    key_up(kKeys);
    ASSERT_TRUE(navigate);
    EXPECT_EQ(navigate->payload, (Json{{"section", "transcription"}}));
    EXPECT_TRUE(eventually([&] { return window_viewable(main); }, 10s)) << "the main window did not open";
    EXPECT_FALSE(rig_.microphone().wait_for_reader(1s)) << "a recording began without a key";
    EXPECT_TRUE(ears.stop().empty()) << "a tone played";
    EXPECT_TRUE(rig_.client().events("recording-state-changed").empty());
    EXPECT_EQ(rig_.transcriptions(), 0u);
}

}  // namespace
}  // namespace zonvo::testing
