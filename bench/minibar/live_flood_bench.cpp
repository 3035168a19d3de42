// What a live dictation costs the real app (its own process and WebKit's) while the service floods
// it with interim results: 250,000 of them at about 100,000 a second, the minibar page showing the
// live text; beside it the same dictation without the flood. Each repetition is one dictation: the
// growth of the process tree's anonymous memory at its peak while it is watched, and the processor
// time the tree used meanwhile.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dictation_rig.h"
#include "footprint/process_tree.h"
#include "test_wrappers.h"

namespace {

using namespace std::chrono_literals;
using zonvo::Json;
using zonvo::testing::DictationRig;

const std::string kKeys = "ctrl+grave";
constexpr std::size_t kPerSecond = 100000;
// Longer than the flood takes at its pace, so the page's work after it is counted too.
constexpr auto kWatched = 6s;

struct TreeUse {
    double anonymous_mb = 0;
    double cpu_seconds = 0;
};

TreeUse tree_use(pid_t root) {
    TreeUse use;
    for (const auto& p : zonvo::bench::process_tree(root)) {
        use.anonymous_mb +=
            static_cast<double>(zonvo::bench::process_memory(p.pid).anonymous_kb) / 1024.0;
        use.cpu_seconds +=
            static_cast<double>(p.cpu_ticks) / zonvo::bench::clock_ticks_per_second();
    }
    return use;
}

DictationRig& rig() {
    static std::unique_ptr<DictationRig> slot;
    if (slot) return *slot;
    auto r = std::make_unique<DictationRig>();
    r->seed_settings(Json{{"onboarding_complete", true},
                          {"recording_mode", "PushToTalk"},
                          {"transcription_mode", "CloudDeepgram"},
                          {"sound_enabled", true},
                          {"deepgram_api_key", zonvo::testing::kDeepgramKey}});
    r->start_app({ZONVO_APP_BINARY, "--loopback-door"}, {"recording-state-changed"});
    if (!r->wait_for_shortcut("CommandOrControl+`", 60s))
        throw std::runtime_error("the minibar has no hotkey");
    slot = std::move(r);
    return *slot;
}

void BM_LiveInterimFlood(benchmark::State& state) {
    DictationRig& r = rig();
    std::vector<char> speech(r.speech().begin(),
                             r.speech().begin() + std::min<std::size_t>(r.speech().size(), 32000));
    for (auto _ : state) {
        r.window().forget();
        r.window().make_active();
        const std::size_t earlier = r.deepgram().connections().size();
        zonvo::testing::key_down(kKeys);
        if (!r.microphone().wait_for_reader(10s)) {
            state.SkipWithError("nothing records the microphone");
            break;
        }
        r.microphone().feed(speech);
        const bool open = r.deepgram().wait_until(
            [&](const auto& c) { return c.size() > earlier && c.back().opened && !c.back().ended; },
            10s);
        if (!open) {
            state.SkipWithError("the live stream did not open");
            break;
        }
        const TreeUse before = tree_use(r.app_pid());
        double peak_mb = before.anonymous_mb;
        const auto interims = static_cast<std::size_t>(state.range(0));
        if (interims > 0) r.deepgram().flood_interims(interims, kPerSecond);
        const auto until = std::chrono::steady_clock::now() + kWatched;
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(50ms);
            peak_mb = std::max(peak_mb, tree_use(r.app_pid()).anonymous_mb);
        }
        const TreeUse after = tree_use(r.app_pid());
        // Before the paste is waited for, so that a flood the app does not survive shows too.
        std::printf("%zu interim results: peak growth %.1f MB, processor time %.2f s\n", interims,
                    peak_mb - before.anonymous_mb, after.cpu_seconds - before.cpu_seconds);
        std::fflush(stdout);
        zonvo::testing::key_up(kKeys);
        if (!r.window().wait_for_pastes(1, 30s)) {
            state.SkipWithError("no text arrived");
            break;
        }
        state.SetIterationTime(after.cpu_seconds - before.cpu_seconds);
        state.counters["peak_growth_MB"] = peak_mb - before.anonymous_mb;
        state.counters["after_growth_MB"] = after.anonymous_mb - before.anonymous_mb;
        std::this_thread::sleep_for(500ms);
    }
}
// The time reported is the processor time of the app's process tree during the flood.
BENCHMARK(BM_LiveInterimFlood)
    ->Arg(0)
    ->Arg(250000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    // A display, a keyring and private folders of its own, whoever runs it.
    if (!zonvo::bench::under_test_wrappers(argc, argv, {"with-keyring.sh", "with-xvfb.sh"}))
        return 127;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
