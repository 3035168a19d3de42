#pragma once
// The voice-activity gate of a voice-activated recording: it listens to the captured audio at
// 16 kHz, whatever the microphone's rate, and keeps device-rate audio from shortly before the
// first speech until capture ends. What it keeps is one unbroken stretch of the input: the
// stretch before the first speech, then every sample after it, each exactly once.
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "audio/capture_steps.h"
#include "audio/resample.h"
#include "audio/speech_detector.h"
#include "core/audio_recorder.h"
#include "core/channel.h"
#include "core/result.h"
#include "core/shell.h"

namespace zonvo {

// Device samples taken from the ring and judged together.
inline constexpr std::size_t kVadFrame = 480;
// Chunks kept from before the speech, ending with the first speech chunk: 160 ms.
inline constexpr std::size_t kPreRollChunks = 5;
// A chunk is speech only above this probability.
inline constexpr float kSpeechThreshold = 0.5f;
inline constexpr std::uint32_t kMinSpeechChunks = 1;

// Counting of speech and silence runs, chunk by chunk.
struct SpeechRuns {
    std::uint32_t silence_chunks = 78;  // silent chunks that end the speech
    std::uint32_t speech_run = 0;
    std::uint32_t silence_run = 0;
    bool in_speech = false;
    bool started = false;  // stays set once speech has begun
};

enum class SpeechChange : std::uint8_t { None, Started, Ended };

// Chunks of 32 ms in `silence_timeout_secs`, counted in 32-bit float and truncated (2.5 s: 78);
// at least one.
std::uint32_t silence_chunks_for(float silence_timeout_secs);

SpeechChange count_chunk(SpeechRuns& runs, float probability);

using ChunkClassifier = std::function<Result<float>(std::span<const float, kDetectorChunk>)>;

struct VadGate {
    std::uint32_t device_rate = kDetectorRate;
    SpeechRuns runs;
    bool ended = false;  // speech has ended: nothing more is judged
    bool classifier_failed = false;
    StreamResampler resampler;
    std::vector<float> resampled;  // one frame at 16 kHz
    std::vector<float> pending;    // 16 kHz samples not yet judged, at the front
    std::size_t pending_size = 0;
    std::uint64_t chunks_judged = 0;
    std::vector<float> history;  // the latest device samples, as a circle
    std::uint64_t device_seen = 0;
    std::vector<float> output;  // what the recording keeps, at the device rate
};

// Every buffer the gate needs is sized here, so judging a frame allocates nothing (the output
// grows now and then, as a recording buffer does).
VadGate make_vad_gate(std::uint32_t device_rate, float silence_timeout_secs);

struct FrameChanges {
    bool started = false;
    bool ended = false;
};

// Takes one frame of at most kVadFrame device samples: judges every whole chunk it completes
// and keeps what the recording needs.
FrameChanges gate_frame(VadGate& gate, std::span<const float> frame,
                        const ChunkClassifier& classify);

// Capture has ended: a last, short frame is kept when speech has begun; it is not judged.
void gate_finish(VadGate& gate, std::span<const float> rest);

// What the gate thread is handed by the voice-activated worker.
struct VadGateLink {
    SampleRing& ring;
    const std::atomic<bool>& capturing;  // cleared once capture has stopped for good
    std::atomic<bool>& speech_ended;
    const Sender<VadStatus>& status;
    EventSink* events;
    std::atomic<std::uint64_t>& sample_count;
    std::uint32_t device_rate;
    float silence_timeout_secs;
};

// The gate thread's body: drains the ring until capture has stopped and the ring is empty, sends
// `Started` and `Ended`, and at the end of speech emits "vad-speech-ended". Returns what the
// recording keeps; empty when no speech began or the detector could not be made.
std::vector<float> run_vad_gate(const VadGateLink& link, const ChunkClassifier& classify);
std::vector<float> run_vad_gate(const VadGateLink& link);

}  // namespace zonvo
