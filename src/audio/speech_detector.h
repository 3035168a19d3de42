#pragma once
// The Silero voice-activity model on ONNX Runtime. The runtime's environment and the loaded model
// are made once per process, on first use, and shared; each detector keeps the model's recurrent
// state and the context samples it wants before every chunk, so each recording starts afresh.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/result.h"

namespace zonvo {

// The model judges 32 ms of 16 kHz audio at a time, with the last 64 samples before them.
inline constexpr std::uint32_t kDetectorRate = 16000;
inline constexpr std::size_t kDetectorChunk = 512;
inline constexpr std::size_t kDetectorContext = 64;

// The model's bytes, built into the program.
std::span<const std::byte> silero_model_bytes();

struct SpeechDetectorState;

struct SpeechDetector {
    std::unique_ptr<SpeechDetectorState> state;

    SpeechDetector();
    SpeechDetector(SpeechDetector&&) noexcept;
    SpeechDetector& operator=(SpeechDetector&&) noexcept;
    ~SpeechDetector();
};

// A detector with zeroed state. The first call loads the model; a model that cannot be loaded,
// or whose inputs and outputs are not the ones this code feeds, fails here with the reason.
Result<SpeechDetector> make_speech_detector();

// The probability (0 to 1) that the chunk holds speech. Samples are floats in -1..1; values outside
// are clamped. Allocates nothing of its own.
Result<float> speech_probability(SpeechDetector& detector,
                                 std::span<const float, kDetectorChunk> chunk);

}  // namespace zonvo
