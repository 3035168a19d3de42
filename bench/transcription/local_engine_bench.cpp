// Our whole-recording path (transcribe_wav_bytes: WAV parsing, a decoding state of its own, the
// engine, the memory handed back afterwards) against whisper.cpp's own whisper_full on a reused
// state, with the same samples, model and thread count. Like the app, our path runs on a thread of
// its own.
// The model is ZONVO_TEST_MODEL when set, else a generated one with the real tiny model's
// dimensions; the audio is espeak-ng speech when the tool is there, else a tone.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "fake_whisper_model.h"
#include "transcription/local_engine.h"
#include "wav_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace zonvo;

struct Inputs {
    fs::path folder;
    fs::path model;
    std::string model_kind;
    std::vector<std::uint8_t> wav;
    std::vector<float> samples;
    std::shared_ptr<WhisperContext> ours;
    whisper_context* theirs = nullptr;
    int threads = 4;
};

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Inputs& inputs() {
    static Inputs in = [] {
        Inputs i;
        std::string pattern = (fs::temp_directory_path() / "zonvo-bench-XXXXXX").string();
        i.folder = ::mkdtemp(pattern.data());
        if (const char* real = std::getenv("ZONVO_TEST_MODEL"); real && *real) {
            i.model = real;
            i.model_kind = "ZONVO_TEST_MODEL " + i.model.string();
        } else {
            i.model = i.folder / "generated-tiny.bin";
            i.model_kind = "generated (tiny dimensions, Q5_1, random encoder)";
            if (auto e =
                    testing::write_fake_whisper_model(i.model, testing::tiny_like_model_spec());
                !e.empty()) {
                std::fprintf(stderr, "%s\n", e.c_str());
                std::exit(1);
            }
        }
        const fs::path speech = i.folder / "speech.wav";
        const std::string make =
            "espeak-ng -s 150 -w '" + (i.folder / "raw.wav").string() +
            "' 'Please send the quarterly report to the whole team before Friday afternoon.' "
            ">/dev/null 2>&1 && sox '" +
            (i.folder / "raw.wav").string() + "' -r 16000 -c 1 -b 16 '" + speech.string() +
            "' >/dev/null 2>&1";
        if (std::system(make.c_str()) == 0) i.wav = read_bytes(speech);
        if (i.wav.empty()) i.wav = testing::pcm16_wav(testing::tone_samples(5.0));
        auto samples = wav_bytes_to_engine_samples(i.wav);
        if (!samples) std::exit(1);
        i.samples = *samples;

        static AppState app_state;
        auto loaded = load_whisper_model(app_state, LocalModel::Speed, i.model.filename().string(),
                                         i.model.parent_path());
        if (!loaded) {
            std::fprintf(stderr, "%s\n", loaded.error().c_str());
            std::exit(1);
        }
        i.ours = *loaded;
        whisper_context_params cp = whisper_context_default_params();
        cp.use_gpu = false;
        cp.flash_attn = false;
        i.theirs = whisper_init_from_file_with_params(i.model.c_str(), cp);
        if (!i.theirs) {
            std::fprintf(stderr, "the model did not load\n");
            std::exit(1);
        }
        i.threads = engine_thread_count(std::thread::hardware_concurrency());
        return i;
    }();
    return in;
}

// As the app runs it: on a thread other than the main one (which has its own memory arena).
TranscriptOutcome run_ours(Inputs& in) {
    TranscriptOutcome text;
    std::thread([&] { text = transcribe_wav_bytes(in.ours, in.wav); }).join();
    return text;
}

void BM_TranscribeWavBytes(benchmark::State& state) {
    auto& in = inputs();
    for (auto _ : state) {
        auto text = run_ours(in);
        if (!text) state.SkipWithError(transcription_error_text(text.error()).c_str());
        benchmark::DoNotOptimize(text);
    }
}

whisper_full_params their_params(int threads) {
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.greedy.best_of = 1;
    p.n_threads = threads;
    p.language = "en";
    p.translate = false;
    p.no_context = true;
    p.no_timestamps = true;
    p.single_segment = false;
    p.print_special = p.print_progress = p.print_realtime = p.print_timestamps = false;
    return p;
}

std::string run_theirs(Inputs& in, const whisper_full_params& p) {
    std::string text;
    if (whisper_full(in.theirs, p, in.samples.data(), static_cast<int>(in.samples.size())) != 0) {
        return "(whisper_full failed)";
    }
    for (int s = 0; s < whisper_full_n_segments(in.theirs); ++s) {
        text += whisper_full_get_segment_text(in.theirs, s);
    }
    return text;
}

void BM_WhisperFull(benchmark::State& state) {
    auto& in = inputs();
    const auto p = their_params(in.threads);
    for (auto _ : state) {
        auto text = run_theirs(in, p);
        benchmark::DoNotOptimize(text);
    }
}

// The two back to back in every iteration, so a change in the machine's load hits both alike;
// the counter is the median of the per-pair ratios.
long minor_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void BM_AlternatingPairs(benchmark::State& state) {
    auto& in = inputs();
    const auto p = their_params(in.threads);
    std::vector<double> ratios;
    long our_faults = 0, their_faults = 0;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const bool ours_first = ratios.size() % 2 == 0;
        double ours_ms = 0, theirs_ms = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const auto start = clock::now();
            const long faults = minor_faults();
            if ((turn == 0) == ours_first) {
                auto text = run_ours(in);
                benchmark::DoNotOptimize(text);
                ours_ms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
                our_faults += minor_faults() - faults;
            } else {
                auto text = run_theirs(in, p);
                benchmark::DoNotOptimize(text);
                theirs_ms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
                their_faults += minor_faults() - faults;
            }
        }
        ratios.push_back(ours_ms / theirs_ms);
        std::printf("pair %2zu: ours %.0f ms, whisper_full %.0f ms, ratio %.3f\n", ratios.size(),
                    ours_ms, theirs_ms, ratios.back());
    }
    std::sort(ratios.begin(), ratios.end());
    const auto n = static_cast<double>(ratios.size());
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_q1"] = ratios[ratios.size() / 4];
    state.counters["ratio_q3"] = ratios[ratios.size() * 3 / 4];
    // Page faults per call: what a fresh decoding state costs in first touches of its buffers.
    state.counters["our_faults"] = static_cast<double>(our_faults) / n;
    state.counters["their_faults"] = static_cast<double>(their_faults) / n;
}

// What our path does on top of the engine run: a fresh decoding state per recording.
void BM_DecodingStateCreation(benchmark::State& state) {
    auto& in = inputs();
    for (auto _ : state) {
        whisper_state* s = whisper_init_state(in.ours->ctx);
        benchmark::DoNotOptimize(s);
        whisper_free_state(s);
    }
}

BENCHMARK(BM_TranscribeWavBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_WhisperFull)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_DecodingStateCreation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AlternatingPairs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(31)
    ->Repetitions(1);

// Keeps each benchmark's median (or single) time per iteration, to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            times_[r.run_name.function_name] = r.GetAdjustedRealTime();
            if (auto c = r.counters.find("ratio_median"); c != r.counters.end())
                pair_ratio_ = c->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times_;
    double pair_ratio_ = 0;
};

void quiet_engine_log(ggml_log_level, const char*, void*) {}

}  // namespace

int main(int argc, char** argv) {
    whisper_log_set(&quiet_engine_log, nullptr);
    // Both sides alternate, several times, so load from other work on the machine hits both alike.
    std::vector<char*> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=5";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    auto given = [&](std::string_view flag) {
        for (int i = 1; i < argc; ++i) {
            if (std::string_view(argv[i]).starts_with(flag)) return true;
        }
        return false;
    };
    if (!given("--benchmark_repetitions")) args.push_back(reps.data());
    if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    auto& in = inputs();
    std::printf("model: %s\naudio: %.2f s, %d threads\n", in.model_kind.c_str(),
                static_cast<double>(in.samples.size()) / 16000.0, in.threads);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.times_["BM_TranscribeWavBytes"];
    const double theirs = reporter.times_["BM_WhisperFull"];
    if (reporter.pair_ratio_ > 0) {
        std::printf(
            "ratio transcribe_wav_bytes / whisper_full (median of back-to-back pairs): %.3f\n",
            reporter.pair_ratio_);
    }
    if (theirs > 0) {
        std::printf(
            "ratio transcribe_wav_bytes / whisper_full (medians): %.3f (%.1f ms / %.1f ms)\n",
            ours / theirs, ours, theirs);
    }
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(in.folder, ec);
    return 0;
}
