// The paste soak at full length: 500 pastes one after another through the app's text injection
// into a GTK 3 text view and into xterm on an Xvfb display of its own, each with a clipboard copy
// of the user's own set by another X client just before (nothing on the clipboard before every
// fifth). Counts every arrival; the test suite runs the same with 50.
// ZONVO_PASTE_SOAK_COUNT changes the length.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "paste_soak.h"
#include "test_wrappers.h"

namespace {

using zonvo::testing::PasteTarget;

int soak_count() {
    const char* value = std::getenv("ZONVO_PASTE_SOAK_COUNT");
    return value ? std::atoi(value) : 500;
}

void BM_PasteSoak(benchmark::State& state) {
    const auto target = state.range(0) == 0 ? PasteTarget::GtkTextView : PasteTarget::Xterm;
    const char* label = target == PasteTarget::GtkTextView ? "GTK text view" : "xterm";
    state.SetLabel(label);
    for (auto _ : state) {
        char pattern[] = "/tmp/zonvo-paste-soak-XXXXXX";
        std::filesystem::path dir = ::mkdtemp(pattern);
        zonvo::testing::SoakOptions options;
        options.target = target;
        options.count = soak_count();
        options.work_dir = dir;
        auto counts = zonvo::testing::run_paste_soak(options);
        std::filesystem::remove_all(dir);
        std::cerr << label << ": " << zonvo::testing::describe(counts) << "\n";
        state.counters["sent"] = counts.sent;
        state.counters["arrived"] = counts.arrived;
        state.counters["lost"] = counts.lost;
        state.counters["twice"] = counts.duplicated;
        state.counters["failed"] = counts.failed;
        state.counters["not_restored"] = counts.not_restored;
        state.counters["foreign"] = counts.foreign;
    }
}
BENCHMARK(BM_PasteSoak)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    // A display of its own, whoever runs it.
    if (!zonvo::bench::under_test_wrappers(argc, argv, {"with-xvfb.sh"})) return 127;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
