#pragma once
// The recorder's state inside AppState. A recording is in progress exactly while command_tx is set;
// workers are reached only through these channels.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/channel.h"
#include "core/guarded.h"
#include "core/result.h"

namespace zonvo {

enum class RecorderCommand : std::uint8_t { StartPlain = 0, Stop = 1, StartVad = 2, StartStreaming = 3 };

enum class VadStatus : std::uint8_t { Waiting, Started, Recording, Ended };

// WAV bytes of the whole recording, or the worker's error text.
using RecordingOutcome = Result<std::vector<std::uint8_t>>;

// One tenth of a second of device audio, resampled to 16 kHz mono float.
using AudioChunk = std::vector<float>;

struct VadSettings {
    double silence_timeout_seconds = 2.5;
};

struct AudioRecorder {
    std::optional<Sender<RecorderCommand>> command_tx;
    std::optional<Receiver<RecordingOutcome>> result_rx;
    std::optional<Receiver<VadStatus>> status_rx;
    std::shared_ptr<std::atomic<std::uint64_t>> sample_count =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<Guarded<std::uint32_t>> sample_rate =
        std::make_shared<Guarded<std::uint32_t>>(16000);
    std::optional<std::thread> worker;
    VadSettings vad;
    std::optional<Sender<AudioChunk>> chunk_tx;

    bool is_recording() const { return command_tx.has_value(); }

    AudioRecorder() = default;
    AudioRecorder(AudioRecorder&&) = default;
    AudioRecorder& operator=(AudioRecorder&&) = default;
    ~AudioRecorder() {
        // A worker still running at exit is left to the process's end rather than blocking it.
        if (worker && worker->joinable()) worker->detach();
    }
};

}  // namespace zonvo
