// Time from the release of the hotkey to the text's arrival in the window that has the focus, in
// the real app (WebKitGTK minibar, recorder, pipeline with the language-model clean-up, paste)
// with a fake Groq service on loopback that answers at once: what the system itself adds. Most of
// it is the paste's two waits of 150 ms. Each repetition is one dictation of a short sentence.
// The live road is measured the same way, with a fake Deepgram stream that finalises in one of two
// ways: its final result is in before the key is let go, or it comes only once the stream is
// closed (a release right after the last word). Either way the stop sends its close message first
// and waits for the service's answer to it, up to 500 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dictation_rig.h"
#include "dictation_stages.h"
#include "test_wrappers.h"

namespace {

using namespace std::chrono_literals;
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
    r->start_app({ZONVO_APP_BINARY, "--loopback-door"}, {"recording-state-changed"});
    if (!r->wait_for_shortcut("CommandOrControl+`", 60s)) throw std::runtime_error("the minibar has no hotkey");
    slot = std::move(r);
    return *slot;
}

// The live service has the words before the key is let go: its final result comes with the first
// tenth of a second of audio.
zonvo::testing::FakeLiveScript live_final_early() {
    zonvo::testing::FakeLiveScript live = zonvo::testing::live_script();
    live.messages = {{100ms, zonvo::testing::live_result(zonvo::testing::kLiveFinalText, true, true)}};
    live.when_audio_stops.reset();
    return live;
}

// The live service finalises only when the stream is closed.
zonvo::testing::FakeLiveScript live_final_on_close() {
    zonvo::testing::FakeLiveScript live = zonvo::testing::live_script();
    live.quiet.reset();
    return live;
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

}  // namespace

int main(int argc, char** argv) {
    // A display, a keyring and private folders of its own, whoever runs it.
    if (!zonvo::bench::under_test_wrappers(argc, argv, {"with-keyring.sh", "with-xvfb.sh"})) return 127;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
