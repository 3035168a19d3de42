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

// Every worker takes the three start bytes alike; which worker runs is fixed by who spawned it.
enum class RecorderCommand : std::uint8_t { Start = 0, Stop = 1, StartVad = 2, StartStreaming = 3 };

enum class VadStatus : std::uint8_t { Waiting, Started, Recording, Ended };

// WAV bytes of the whole recording, or the worker's error text.
using RecordingOutcome = Result<std::vector<std::uint8_t>>;

// One tenth of a second of device audio, resampled to 16 kHz mono float.
using AudioChunk = std::vector<float>;

struct VadSettings {
    float silence_timeout_secs = 2.5f;
};

struct AudioRecorder {
    std::optional<Sender<RecorderCommand>> command_tx;
    std::optional<Receiver<RecordingOutcome>> result_rx;
    std::optional<Receiver<VadStatus>> vad_status_rx;
    std::shared_ptr<std::atomic<std::uint64_t>> sample_count =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<Guarded<std::uint32_t>> sample_rate =
        std::make_shared<Guarded<std::uint32_t>>(16000);
    std::optional<std::thread> worker_thread;
    VadSettings vad_settings;
    std::optional<Sender<AudioChunk>> chunk_tx;

    bool is_recording() const { return command_tx.has_value(); }

    AudioRecorder() = default;
    AudioRecorder(AudioRecorder&&) = default;
    AudioRecorder& operator=(AudioRecorder&&) = default;
    ~AudioRecorder() {
        // A worker still running at exit is left to the process's end rather than blocking it.
        if (worker_thread && worker_thread->joinable()) worker_thread->detach();
    }
};

}  // namespace zonvo
