// What voice-activated recording costs. Per 32 ms chunk: ONNX Runtime's own Run on the Silero
// model, our detector around it, and the whole gate (resampling, counting, keeping audio) at 16
// and 48 kHz, with the gate's cost as a multiple of the bare Run. And the CPU an idle
// voice-activated recording (listening, no speech) takes over 10 s of real time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture_service.h"
#include "audio/recorder.h"
#include "audio/speech_detector.h"
#include "audio/vad_gate.h"
#include "platform/fake_audio_capture.h"
#include "platform/onnxruntime_api.h"

// Every allocation of the program is counted, the runtime's own included (its operator new is
// ours).
namespace {
std::atomic<std::size_t> allocations{0};
}  // namespace

// GCC sees malloc and free meet through these replacements and takes them for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace zonvo {
namespace {

using Clock = std::chrono::steady_clock;

// A voiced sound: a 140 Hz buzz with harmonics, switching on and off every 400 ms.
std::vector<float> voice(std::size_t n, std::uint32_t rate) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = 0;
        for (int h = 1; h <= 6; ++h) v += std::sin(2 * M_PI * 140.0 * h * t) / h;
        out[i] = static_cast<int>(t / 0.4) % 2 == 0 ? static_cast<float>(0.2 * v) : 0.0f;
    }
    return out;
}

// The bare runtime: a session of its own over the same model bytes, tensors over our buffers, so
// the loop times Run and nothing else.
struct BareSession {
    const OrtApi* api = OrtGetApiBase()->GetApi(ZONVO_ORT_API_VERSION);
    OrtEnv* env = nullptr;
    OrtSession* session = nullptr;
    OrtMemoryInfo* memory = nullptr;
    std::array<float, kDetectorContext + kDetectorChunk> input{};
    std::array<std::array<float, 256>, 2> states{};
    std::int64_t rate = 16000;
    float probability = 0;
    OrtValue *input_value = nullptr, *rate_value = nullptr, *probability_value = nullptr;
    std::array<OrtValue*, 2> state_values{};
    int current = 0;

    BareSession() {
        check(api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "bench", &env));
        OrtSessionOptions* options = nullptr;
        check(api->CreateSessionOptions(&options));
        check(api->SetIntraOpNumThreads(options, 1));
        check(api->SetInterOpNumThreads(options, 1));
        auto model = silero_model_bytes();
        check(api->CreateSessionFromArray(env, model.data(), model.size(), options, &session));
        api->ReleaseSessionOptions(options);
        check(api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory));
        const std::int64_t in_shape[] = {1, static_cast<std::int64_t>(input.size())};
        const std::int64_t state_shape[] = {2, 1, 128};
        const std::int64_t out_shape[] = {1, 1};
        constexpr auto f = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
        check(api->CreateTensorWithDataAsOrtValue(memory, input.data(), sizeof input, in_shape, 2,
                                                  f, &input_value));
        check(api->CreateTensorWithDataAsOrtValue(memory, &rate, sizeof rate, nullptr, 0,
                                                  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64,
                                                  &rate_value));
        check(api->CreateTensorWithDataAsOrtValue(memory, &probability, sizeof probability,
                                                  out_shape, 2, f, &probability_value));
        for (int i = 0; i < 2; ++i)
            check(api->CreateTensorWithDataAsOrtValue(memory, states[i].data(), sizeof states[i],
                                                      state_shape, 3, f, &state_values[i]));
    }
    void check(OrtStatus* s) {
        if (s) throw std::runtime_error(api->GetErrorMessage(s));
    }
    void run(const float* chunk) {
        std::memcpy(input.data() + kDetectorContext, chunk, kDetectorChunk * sizeof(float));
        const char* in_names[] = {"input", "state", "sr"};
        const char* out_names[] = {"output", "stateN"};
        const OrtValue* inputs[] = {input_value, state_values[current], rate_value};
        OrtValue* outputs[] = {probability_value, state_values[1 - current]};
        check(api->Run(session, nullptr, in_names, inputs, 3, out_names, 2, outputs));
        current = 1 - current;
    }
};

void BM_OnnxRuntimeRunPerChunk(benchmark::State& state) {
    BareSession bare;
    const auto audio = voice(16000 * 4, 16000);
    std::size_t c = 0;
    for (auto _ : state) {
        bare.run(audio.data() + (c++ % (audio.size() / kDetectorChunk)) * kDetectorChunk);
        benchmark::DoNotOptimize(bare.probability);
    }
    state.SetLabel("bare Run, one 512-sample chunk");
}
BENCHMARK(BM_OnnxRuntimeRunPerChunk)->Unit(benchmark::kMicrosecond);

void BM_DetectorPerChunk(benchmark::State& state) {
    auto detector = make_speech_detector();
    if (!detector) {
        state.SkipWithError(detector.error().c_str());
        return;
    }
    const auto audio = voice(16000 * 4, 16000);
    std::size_t c = 0;
    const std::size_t allocations_before = allocations.load();
    for (auto _ : state) {
        const float* at = audio.data() + (c++ % (audio.size() / kDetectorChunk)) * kDetectorChunk;
        auto p = speech_probability(*detector,
                                    std::span<const float, kDetectorChunk>(at, kDetectorChunk));
        benchmark::DoNotOptimize(p);
    }
    state.counters["heap_allocations_per_chunk"] =
        static_cast<double>(allocations.load() - allocations_before) /
        static_cast<double>(state.iterations());
}
BENCHMARK(BM_DetectorPerChunk)->Unit(benchmark::kMicrosecond);

// args: device rate. Each iteration is one round: a second of device audio through the gate, then
// the bare Run on the same 16 kHz chunks the gate judged. Alternating the two keeps a busy
// machine's ups and downs out of the ratio.
void BM_GatePerChunk(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    auto detector = make_speech_detector();
    if (!detector) {
        state.SkipWithError(detector.error().c_str());
        return;
    }
    std::vector<float> heard;  // the chunks the gate judged this round, for the bare Run
    heard.reserve(16000 + kDetectorChunk);
    const ChunkClassifier classify = [&](std::span<const float, kDetectorChunk> chunk) {
        heard.insert(heard.end(), chunk.begin(), chunk.end());
        return speech_probability(*detector, chunk);
    };
    static BareSession bare;
    const auto audio = voice(static_cast<std::size_t>(rate) * 8, rate);
    VadGate gate = make_vad_gate(rate, 1e9f);  // never ends, so every frame is judged
    const std::size_t frames_per_round = rate / kVadFrame;
    std::size_t at = 0;
    double gate_secs = 0, run_secs = 0, chunks = 0;
    for (auto _ : state) {
        heard.clear();
        const auto judged_before = gate.chunks_judged;
        auto begin = Clock::now();
        for (std::size_t f = 0; f < frames_per_round; ++f) {
            gate_frame(gate, std::span<const float>(audio.data() + at, kVadFrame), classify);
            at = (at + kVadFrame) % (audio.size() - kVadFrame);
        }
        gate_secs += std::chrono::duration<double>(Clock::now() - begin).count();
        chunks += static_cast<double>(gate.chunks_judged - judged_before);
        // A long run would keep growing the kept audio; start over as a new recording would.
        if (gate.output.size() > 30u * rate) gate.output.clear();
        begin = Clock::now();
        for (std::size_t c = 0; c + kDetectorChunk <= heard.size(); c += kDetectorChunk)
            bare.run(heard.data() + c);
        run_secs += std::chrono::duration<double>(Clock::now() - begin).count();
    }
    if (chunks == 0) return;
    const double gate_per_chunk = gate_secs / chunks;
    const double run_per_chunk = run_secs / chunks;
    state.counters["gate_us_per_chunk"] = gate_per_chunk * 1e6;
    state.counters["bare_run_us_per_chunk"] = run_per_chunk * 1e6;
    state.counters["gate_over_run"] = gate_per_chunk / run_per_chunk;
    state.counters["realtime_share"] = gate_per_chunk / 0.032;
}
BENCHMARK(BM_GatePerChunk)
    ->Arg(16000)
    ->Arg(48000)
    ->Arg(44100)
    ->ArgName("rate")
    ->Unit(benchmark::kMillisecond);

struct EventClock : EventSink {
    std::atomic<std::int64_t> at_ns{0};
    Status emit(std::string_view event, const Json&) override {
        if (event == "vad-speech-ended") at_ns.store(Clock::now().time_since_epoch().count());
        return ok();
    }
};

// From the moment the 10 ms block that completes the deciding silent chunk is captured (pushed
// into the ring) to "vad-speech-ended", on the gate thread with the real detector working on
// every chunk. The detector's verdicts are scripted (speech for chunks 0 to 9), so the end is
// known to fall on chunk 87, which ends at sample 88 * 512.
void BM_EndOfSpeechEventLatency(benchmark::State& state) {
    auto detector = make_speech_detector();
    if (!detector) {
        state.SkipWithError(detector.error().c_str());
        return;
    }
    constexpr std::size_t kBlock = 160;  // 10 ms at 16 kHz
    constexpr std::size_t kDecidingBlock = (88 * 512 + kBlock - 1) / kBlock - 1;
    const auto audio = voice(16000 * 4, 16000);
    for (auto _ : state) {
        auto ring = std::make_unique<SampleRing>();
        std::atomic<bool> capturing{true}, ended{false};
        std::atomic<std::uint64_t> count{0};
        auto [status_tx, status_rx] = make_channel<VadStatus>();
        EventClock clock;
        std::size_t judged = 0;
        const ChunkClassifier classify =
            [&](std::span<const float, kDetectorChunk> chunk) -> Result<float> {
            auto p = speech_probability(*detector, chunk);
            if (!p) return p;
            return judged++ < 10 ? 0.9f : 0.1f;
        };
        const VadGateLink link{*ring, capturing, ended, status_tx, &clock, count, 16000, 2.5f};
        std::thread gate([&] { run_vad_gate(link, classify); });
        std::int64_t pushed_ns = 0;
        auto next = Clock::now();
        for (std::size_t b = 0; b * kBlock + kBlock <= audio.size() && !ended.load(); ++b) {
            std::this_thread::sleep_until(next);
            ring->push(audio.data() + b * kBlock, kBlock);
            if (b == kDecidingBlock) pushed_ns = Clock::now().time_since_epoch().count();
            next += std::chrono::milliseconds(10);
        }
        while (!ended.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        capturing.store(false);
        gate.join();
        state.SetIterationTime(static_cast<double>(clock.at_ns.load() - pushed_ns) / 1e9);
    }
}
BENCHMARK(BM_EndOfSpeechEventLatency)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Nanoseconds the named threads of this process have run, from the scheduler's own count.
double thread_cpu_secs(const std::vector<std::string>& names) {
    double total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (std::find(names.begin(), names.end(), name) == names.end()) continue;
        std::ifstream schedstat(task.path() / "schedstat");
        double ns = 0;
        schedstat >> ns;
        total += ns / 1e9;
    }
    return total;
}

double process_cpu_secs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto secs = [](timeval t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return secs(u.ru_utime) + secs(u.ru_stime);
}

// args: device rate. A voice-activated recording listening to 10 s of room noise in real time, as
// the capture double delivers it in 10 ms blocks; the recording's own threads are measured.
void BM_IdleVoiceActivatedRecording10s(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        auto fake = std::make_shared<FakeAudioCapture>();
        fake->add_device(FakeDevice{AudioInputDevice{"mic", "mic"}, AudioInputConfig{rate, 1}});
        fake->set_default("mic");
        std::vector<FakeCaptureBlock> blocks;
        for (int i = 0; i < 1000; ++i) {
            std::vector<float> hiss(rate / 100);
            for (std::size_t k = 0; k < hiss.size(); ++k)
                hiss[k] = 0.001f * static_cast<float>((k * 7919 + i) % 200) / 200.0f;
            blocks.push_back(
                FakeCaptureBlock{std::move(hiss), std::nullopt, std::chrono::milliseconds(10)});
        }
        fake->set_script(std::move(blocks));
        set_audio_capture(fake);
        // The model is loaded once per process; load it before measuring, as any earlier recording
        // would have.
        (void)make_speech_detector();

        AudioRecorder recorder;
        const double process_before = process_cpu_secs();
        const auto begin = Clock::now();
        if (!start_vad_recorder(recorder, std::nullopt, nullptr)) {
            state.SkipWithError("start failed");
            return;
        }
        fake->wait_scripts_played(1, std::chrono::seconds(30));
        const double worker = thread_cpu_secs({"audio-vad"});
        const double gate = thread_cpu_secs({"audio-vad-gate"});
        const double threads = worker + gate;
        const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
        const double process = process_cpu_secs() - process_before;
        auto stopped = stop_recorder(recorder);
        benchmark::DoNotOptimize(stopped);
        set_audio_capture(nullptr);
        state.SetIterationTime(wall);
        state.counters["worker_cpu_pct"] = 100.0 * worker / wall;
        state.counters["gate_cpu_pct"] = 100.0 * gate / wall;
        state.counters["recording_threads_cpu_pct"] = 100.0 * threads / wall;
        state.counters["process_cpu_pct"] = 100.0 * process / wall;
    }
}
BENCHMARK(BM_IdleVoiceActivatedRecording10s)
    ->Arg(48000)
    ->ArgName("rate")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zonvo
