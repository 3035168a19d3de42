// What recording costs: the capture callback per 10 ms block (it runs on the sound server's
// thread and must stay far below 10 ms), and the work at stop, resampling and encoding a minute.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "audio/capture_steps.h"
#include "audio/resample.h"
#include "audio/wav.h"

namespace zonvo {
namespace {

std::vector<float> tone(std::size_t frames, std::uint16_t channels, std::uint32_t rate) {
    std::vector<float> out(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        float v = 0.4f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / static_cast<float>(rate));
        for (std::uint16_t c = 0; c < channels; ++c) out[i * channels + c] = v;
    }
    return out;
}

// args: rate, channels
void BM_CaptureCallbackPer10msBlock(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto channels = static_cast<std::uint16_t>(state.range(1));
    const auto block = tone(rate / 100, channels, rate);
    auto ring = std::make_unique<SampleRing>();
    std::atomic<bool> running{true};
    for (auto _ : state) {
        on_input_data(block, channels, *ring, running);
        // Emptied now and then so every block is pushed in full, as with a draining worker.
        if (ring->read_available() > kRingCapacity / 2) ring->reset();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rate / 100));
}
BENCHMARK(BM_CaptureCallbackPer10msBlock)
    ->Args({16000, 1})
    ->Args({44100, 2})
    ->Args({48000, 1})
    ->Args({48000, 2})
    ->ArgNames({"rate", "channels"});

// args: rate. A minute of device audio, already down-mixed by the callback, to 16 kHz WAV.
void BM_ResampleAndEncodeOneMinute(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto samples = tone(static_cast<std::size_t>(rate) * 60, 1, rate);
    for (auto _ : state) {
        auto wav = encode_wav(resample_to_16k(samples, rate));
        benchmark::DoNotOptimize(wav);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples.size()));
}
BENCHMARK(BM_ResampleAndEncodeOneMinute)->Arg(48000)->Arg(44100)->Arg(16000)->ArgName("rate")->Unit(benchmark::kMillisecond);

// The same minute arriving as 48 kHz stereo blocks: down-mix in the callback, then the stop's work.
void BM_OneMinuteOf48kStereoEndToEnd(benchmark::State& state) {
    constexpr std::uint32_t rate = 48000;
    const auto block = tone(rate / 100, 2, rate);
    for (auto _ : state) {
        auto ring = std::make_unique<SampleRing>();
        std::atomic<bool> running{true};
        std::vector<float> buffer;
        buffer.reserve(rate * 60);
        for (int i = 0; i < 6000; ++i) {
            on_input_data(block, 2, *ring, running);
            if (i % 5 == 4) drain_ring(*ring, buffer);  // the worker's 50 ms drain
        }
        drain_ring(*ring, buffer);
        auto wav = finish_recording(buffer, rate);
        benchmark::DoNotOptimize(wav);
    }
}
BENCHMARK(BM_OneMinuteOf48kStereoEndToEnd)->Unit(benchmark::kMillisecond);

// One streaming chunk: a tenth of a second at 48 kHz to 16 kHz.
void BM_StreamingChunkResample(benchmark::State& state) {
    const auto chunk = tone(4800, 1, 48000);
    for (auto _ : state) {
        auto out = resample_to_16k(chunk, 48000);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_StreamingChunkResample);

}  // namespace
}  // namespace zonvo
