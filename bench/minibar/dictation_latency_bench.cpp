// Time from the release of the hotkey to the text's arrival in the window that has the focus, in
// the real app (WebKitGTK minibar, recorder, pipeline with the language-model clean-up, paste)
// with a fake Groq service on loopback that answers at once: what the system itself adds. Most of
// it is the paste's two waits of 150 ms. Each repetition is one dictation of a short sentence.
// The live road is measured the same way, with a fake Deepgram stream that finalises in one of two
// ways: its final result is in before the key is let go, or it comes only once the stream is
// closed (a release right after the last word). Either way the stop sends its close message first
// and waits for the service's answer to it, up to 500 ms.
// And the time from the press of the hotkey to the minibar's red emblem, read from the screen, on
// the first dictation after a fresh start and on the ones after it. --app=<program> measures
// another build of the app (an earlier one, say).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dictation_rig.h"
#include "dictation_stages.h"
#include "frame_grabber.h"
#include "screen.h"
#include "test_wrappers.h"

namespace {

using namespace std::chrono_literals;

std::string app_binary = ZONVO_APP_BINARY;
using zonvo::Json;
using zonvo::testing::DictationRig;

const std::string kKeys = "ctrl+grave";

// One app at a time (they would share the display's hotkey), kept for every repetition of a road.
DictationRig& rig(const std::string& transcription_mode) {
    static std::unique_ptr<DictationRig> slot;
    static std::string slot_mode;
    if (slot && slot_mode == transcription_mode) return *slot;
    slot.reset();
    slot_mode = transcription_mode;
    auto r = std::make_unique<DictationRig>(zonvo::testing::GroqScript{});
    r->seed_settings(Json{{"onboarding_complete", true},
                          {"recording_mode", "PushToTalk"},
                          {"transcription_mode", transcription_mode},
                          {"llm_processing", true},
                          {"sound_enabled", true},
                          {"api_key", "gsk_e2eTestKeyForTheFakeService0123456789"},
                          {"deepgram_api_key", zonvo::testing::kDeepgramKey}});
    r->start_app({app_binary, "--loopback-door"}, {"recording-state-changed"});
    if (!r->wait_for_shortcut("CommandOrControl+`", 60s)) throw std::runtime_error("the minibar has no hotkey");
    slot = std::move(r);
    return *slot;
}

// The live service has the words before the key is let go: its final result comes with the first
// tenth of a second of audio.
zonvo::testing::FakeLiveScript live_final_early() {
    zonvo::testing::FakeLiveScript live = zonvo::testing::live_script();
    live.messages = {zonvo::testing::after_audio(
        100ms, zonvo::testing::live_result(zonvo::testing::kLiveFinalText, true, true))};
    return live;
}

// The live service finalises only when the stream is closed.
zonvo::testing::FakeLiveScript live_final_on_close() {
    return zonvo::testing::live_script();
}

void release_to_paste(benchmark::State& state, const std::string& transcription_mode,
                      std::optional<zonvo::testing::FakeLiveScript> live = std::nullopt) {
    DictationRig& r = rig(transcription_mode);
    if (live) r.deepgram().set_script(std::move(*live));
    // One second of the speech is enough for a dictation.
    std::vector<char> speech(r.speech().begin(), r.speech().begin() + std::min<std::size_t>(r.speech().size(), 32000));
    for (auto _ : state) {
        r.window().forget();
        r.window().make_active();
        zonvo::testing::key_down(kKeys);
        if (!r.microphone().wait_for_reader(10s)) {
            state.SkipWithError("nothing records the microphone");
            break;
        }
        r.microphone().feed(speech);
        auto released = std::chrono::steady_clock::now();
        const auto released_wall = std::chrono::system_clock::now();
        zonvo::testing::key_up(kKeys);
        if (!r.window().wait_for_pastes(1, 30s)) {
            state.SkipWithError("no text arrived");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - released).count());
        std::printf("%s\n", zonvo::bench::dictation_stages(r.app_log(), released_wall,
                                                           std::chrono::system_clock::now())
                                .c_str());
        // The paste ends 150 ms after the keys with the clipboard put back.
        std::this_thread::sleep_for(500ms);
    }
}
void BM_ReleaseToPaste(benchmark::State& state) { release_to_paste(state, "CloudGroq"); }
void BM_LiveReleaseToPaste(benchmark::State& state) { release_to_paste(state, "CloudDeepgram", live_final_early()); }
void BM_LiveReleaseToPasteFinalOnClose(benchmark::State& state) {
    release_to_paste(state, "CloudDeepgram", live_final_on_close());
}
// Every dictation's own figure comes before the aggregates, so that a slow one shows.
BENCHMARK(BM_ReleaseToPaste)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10);
BENCHMARK(BM_LiveReleaseToPaste)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10);
BENCHMARK(BM_LiveReleaseToPasteFinalOnClose)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10);

// Fresh from start: the first press meets whatever the app put off until it was needed.
std::unique_ptr<DictationRig> fresh_rig() {
    auto r = std::make_unique<DictationRig>();
    r->seed_settings(Json{{"onboarding_complete", true},
                          {"recording_mode", "PushToTalk"},
                          {"transcription_mode", "CloudGroq"},
                          {"llm_processing", true},
                          {"sound_enabled", true},
                          {"api_key", "gsk_e2eTestKeyForTheFakeService0123456789"}});
    r->start_app({app_binary, "--loopback-door"}, {"recording-state-changed"});
    if (!r->wait_for_shortcut("CommandOrControl+`", 60s))
        throw std::runtime_error("the minibar has no hotkey");
    return r;
}

// Milliseconds from the key going down to the first frame that shows the red emblem.
std::optional<double> press_to_red(zonvo::testing::FrameGrabber& screen, unsigned long minibar) {
    using zonvo::testing::EmblemColour;
    const std::vector<std::string> keys{"Control_L", "grave"};
    screen.key_down(keys);
    const auto pressed = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - pressed < 10s) {
        auto frame = screen.window(minibar);
        if (frame && zonvo::testing::emblem_colour(*frame) == EmblemColour::Red)
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                             pressed)
                .count();
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

// Each repetition starts the app afresh and makes three dictations; the manual time is the first
// press's, `later_ms` the mean of the second and third. The argument 1 runs a compositing manager
// (xcompmgr) on the desktop.
void BM_PressToRecordingState(benchmark::State& state) {
    using zonvo::testing::EmblemColour;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<zonvo::testing::ChildProcess> compositor;
        if (state.range(0) == 1)
            compositor = std::make_unique<zonvo::testing::ChildProcess>(
                std::vector<std::string>{"xcompmgr"}, "/dev/null");
        auto r = fresh_rig();
        zonvo::testing::FrameGrabber screen;
        const unsigned long minibar =
            zonvo::testing::window_id(zonvo::testing::window_with_role("minibar"));
        // Idle and drawn before the first press.
        const auto since = std::chrono::steady_clock::now();
        for (;;) {
            auto frame = screen.window(minibar);
            if (frame && zonvo::testing::emblem_colour(*frame) == EmblemColour::Gold) break;
            if (std::chrono::steady_clock::now() - since > 60s)
                throw std::runtime_error("the minibar never showed");
            std::this_thread::sleep_for(20ms);
        }
        // A user starts dictating a little after the app has come up, not in its first frame.
        std::this_thread::sleep_for(2s);
        std::vector<char> speech(
            r->speech().begin(),
            r->speech().begin() + std::min<std::size_t>(r->speech().size(), 32000));
        std::vector<double> presses;
        state.ResumeTiming();
        for (int dictation = 0; dictation < 3; ++dictation) {
            r->window().forget();
            r->window().make_active();
            auto ms = press_to_red(screen, minibar);
            if (!ms) {
                state.SkipWithError("the minibar never showed the recording state");
                break;
            }
            presses.push_back(*ms);
            if (!r->microphone().wait_for_reader(10s)) {
                state.SkipWithError("nothing records the microphone");
                break;
            }
            r->microphone().feed(speech);
            screen.key_up({"Control_L", "grave"});
            if (!r->window().wait_for_pastes(1, 30s)) {
                state.SkipWithError("no text arrived");
                break;
            }
            std::this_thread::sleep_for(500ms);
        }
        if (presses.size() < 3) break;
        state.SetIterationTime(presses[0] / 1000.0);
        state.counters["first_ms"] = presses[0];
        state.counters["later_ms"] = (presses[1] + presses[2]) / 2.0;
        state.PauseTiming();
        r.reset();
        compositor.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PressToRecordingState)
    ->ArgName("compositor")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    // A display, a keyring and private folders of its own, whoever runs it.
    if (!zonvo::bench::under_test_wrappers(argc, argv, {"with-keyring.sh", "with-xvfb.sh"})) return 127;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string_view a(argv[i]);
        if (i > 0 && a.starts_with("--app="))
            app_binary = std::string(a.substr(6));
        else
            rest.push_back(argv[i]);
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
