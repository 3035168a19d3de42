#pragma once
// The steps every kind of recording worker shares: waiting for the start command, opening the
// microphone, the capture callback that down-mixes into the ring, draining the ring into the
// capped recording buffer, and turning that buffer into the recording's WAV.
#include <atomic>
#include <boost/lockfree/spsc_queue.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/audio_recorder.h"
#include "core/channel.h"
#include "core/guarded.h"
#include "platform/audio_capture.h"

namespace zonvo {

inline constexpr const char* kRecorderLogTarget = "zonvo_lib::audio::recorder";
inline constexpr std::size_t kRingCapacity = 80000;
// 100 MiB of float samples: about 27 minutes at 16 kHz, 9 minutes at 48 kHz.
inline constexpr std::size_t kMaxRecordingSamples = 26214400;
inline constexpr std::uint32_t kMinDeviceRate = 8000;
inline constexpr std::uint32_t kMaxDeviceRate = 192000;
// What a worker finishes with when it kept nothing, and when a voice-activated one heard no speech.
inline constexpr std::string_view kNoAudioRecorded = "No audio recorded";
inline constexpr std::string_view kNoSpeechDetected = "No audio recorded - no speech detected";

// Capture thread produces, one worker-side thread consumes; fixed storage, so pushing never allocates.
using SampleRing = boost::lockfree::spsc_queue<float, boost::lockfree::capacity<kRingCapacity>>;

// Hears that the worker could not open the microphone, with the error text its result will carry.
// Called on the worker's thread; must not wait.
using OpenFailureCallback = std::function<void(const std::string& error)>;

// What a worker thread is handed by the start operation that spawned it.
struct WorkerLink {
    Receiver<RecorderCommand> commands;
    Sender<RecordingOutcome> result;
    std::optional<std::string> device_name;
    std::shared_ptr<Guarded<std::uint32_t>> sample_rate;
    std::shared_ptr<std::atomic<std::uint64_t>> sample_count;
    std::shared_ptr<AudioCapture> capture;
    OpenFailureCallback on_open_failed;
};

enum class CommandWait : std::uint8_t { Received, TimedOut, Closed };
struct CommandPoll {
    CommandWait kind = CommandWait::TimedOut;
    RecorderCommand command = RecorderCommand::Stop;
};
// Waits at most 50 ms for the next command.
CommandPoll recv_command_timeout(Receiver<RecorderCommand>& commands);

// Blocks for the first command: a start goes on, anything else is the worker's error.
Status wait_for_start(Receiver<RecorderCommand>& commands);

struct OpenCapture {
    std::shared_ptr<SampleRing> ring;
    std::shared_ptr<std::atomic<bool>> running;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::unique_ptr<CaptureStream> stream;  // last, so it goes first and no callback outlives the ring
};

// Chooses the device (a name that matches none falls back to the default), checks its format,
// records its rate in `sample_rate`, calls `on_device_ready` (when given), and builds and starts a
// stream feeding the ring.
Result<OpenCapture> open_capture(AudioCapture& capture, const std::optional<std::string>& device_name,
                                 Guarded<std::uint32_t>& sample_rate, CaptureErrorCallback on_error,
                                 const std::function<void()>& on_device_ready = {});

// The worker's result for a microphone that could not be opened. The recording still counts as
// running until it is stopped, so the start's caller is told at once through the link (the user
// should not learn it only when letting go of the key).
RecordingOutcome open_failed(const WorkerLink& link, std::string error);

// Clears the running flag and drops the stream; every sample pushed before is in the ring after.
void stop_capture(OpenCapture& open);

// The capture callback: averages each frame of `channels` interleaved samples (a shorter last
// piece still divides by `channels`) and pushes the result; what finds the ring full is dropped.
// Never blocks or allocates.
void on_input_data(std::span<const float> samples, std::uint16_t channels, SampleRing& ring,
                   const std::atomic<bool>& running);

// Appends every queued sample while the buffer is under the cap; the rest is discarded.
void drain_ring(SampleRing& ring, std::vector<float>& buffer);

// "No audio recorded" for an empty buffer, else the buffer at 16 kHz as WAV.
RecordingOutcome finish_recording(const std::vector<float>& buffer, std::uint32_t device_rate);

}  // namespace zonvo
