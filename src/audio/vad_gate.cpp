/*
 * Cuts a voice-activated recording out of the captured samples. run_vad_gate drains the ring in
 * frames of 480 device samples and passes each full one to gate_frame, which stores it in a
 * circular history, resamples it to 16 kHz and has whole 512-sample chunks classified. count_chunk
 * turns the probabilities into a start and an end of speech. At the start the pre-roll is copied
 * from the history; from then on frames go straight to the output, even after speech has ended,
 * until capture stops.
 */
#include "audio/vad_gate.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "core/logging.h"

namespace zonvo {

namespace {

constexpr auto kIdleSleep = std::chrono::milliseconds(5);
constexpr std::uint64_t kPreRollSamples16k = kPreRollChunks * kDetectorChunk;

double ratio_of(std::uint32_t rate) {
    return static_cast<double>(rate) / static_cast<double>(kDetectorRate);
}

// Appends what fits under the recording cap; returns how many samples found no room.
std::size_t append_capped(std::vector<float>& output, std::span<const float> samples) {
    const std::size_t room =
        output.size() < kMaxRecordingSamples ? kMaxRecordingSamples - output.size() : 0;
    const std::size_t n = std::min(room, samples.size());
    output.insert(output.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
    return samples.size() - n;
}

void remember(VadGate& gate, std::span<const float> frame) {
    const std::size_t size = gate.history.size();
    // Device sample i lies in slot i % size until the sample `size` places later overwrites it;
    // pre_roll_start and keep_from rely on this mapping.
    for (float x : frame) gate.history[gate.device_seen++ % size] = x;
}

// The first device sample the recording keeps when the chunk ending at 16 kHz sample `chunk_end`
// is the first speech: the pre-roll's first 16 kHz sample lies at this device position.
std::uint64_t pre_roll_start(const VadGate& gate, std::uint64_t chunk_end) {
    std::uint64_t start = 0;
    if (chunk_end > kPreRollSamples16k) {
        // At 48 kHz with `chunk_end` 5120, the pre-roll starts at 16 kHz sample 2560, which is
        // device sample 7680. A chunk ending at or before 2560 leaves `start` at 0, the first
        // captured sample.
        start = static_cast<std::uint64_t>(std::ceil(
            static_cast<double>(chunk_end - kPreRollSamples16k) * ratio_of(gate.device_rate)));
    }
    const std::uint64_t oldest =
        gate.device_seen > gate.history.size() ? gate.device_seen - gate.history.size() : 0;
    return std::clamp(start, oldest, gate.device_seen);
}

// Speech has begun: keep the pre-roll and the rest of this frame, each sample once.
void keep_from(VadGate& gate, std::uint64_t start) {
    const std::size_t size = gate.history.size();
    const std::size_t wanted = static_cast<std::size_t>(gate.device_seen - start);
    const std::size_t room =
        gate.output.size() < kMaxRecordingSamples ? kMaxRecordingSamples - gate.output.size() : 0;
    if (room == 0) {
        log_warn(kRecorderLogTarget, "Buffer full, dropping pre-buffer audio");
        return;
    }
    if (wanted > room) log_warn(kRecorderLogTarget, "Buffer near capacity, may truncate audio");
    // The circle holds the stretch in at most two pieces.
    const std::size_t first = static_cast<std::size_t>(start % size);
    // At 48 kHz the circle has 8171 slots: with `start` 7680 and `device_seen` 15360, `first` is
    // 7680, `head` is 491 and the remaining 7189 samples come from the front.
    const std::size_t head = std::min(wanted, size - first);
    append_capped(gate.output, std::span<const float>(gate.history.data() + first, head));
    append_capped(gate.output, std::span<const float>(gate.history.data(), wanted - head));
}

}  // namespace

std::uint32_t silence_chunks_for(float silence_timeout_secs) {
    const float chunk_secs = static_cast<float>(kDetectorChunk) / static_cast<float>(kDetectorRate);
    const float chunks = silence_timeout_secs / chunk_secs;
    // Written as a negation so that NaN, like zero and negative timeouts, gives 1.
    if (!(chunks >= 1.0f)) return 1;
    // The float literal rounds up to 2^32, and casting a value that large or larger would be
    // undefined.
    if (chunks >= 4294967295.0f) return 4294967295u;
    return static_cast<std::uint32_t>(chunks);
}

// A probability of exactly the threshold counts as silence. Each chunk extends one run and resets
// the other, so only an unbroken pause ends speech: with `silence_chunks` 78, one speech chunk
// after 77 silent ones starts the count again.
SpeechChange count_chunk(SpeechRuns& runs, float probability) {
    if (probability > kSpeechThreshold) {
        ++runs.speech_run;
        runs.silence_run = 0;
        if (!runs.in_speech && runs.speech_run >= kMinSpeechChunks) {
            runs.in_speech = true;
            runs.started = true;
            return SpeechChange::Started;
        }
        return SpeechChange::None;
    }
    ++runs.silence_run;
    runs.speech_run = 0;
    if (runs.in_speech && runs.silence_run >= runs.silence_chunks) {
        runs.in_speech = false;
        return SpeechChange::Ended;
    }
    return SpeechChange::None;
}

VadGate make_vad_gate(std::uint32_t device_rate, float silence_timeout_secs) {
    VadGate gate;
    gate.device_rate = device_rate;
    gate.runs.silence_chunks = silence_chunks_for(silence_timeout_secs);
    gate.resampler = make_stream_resampler(device_rate);
    // Sized for kVadFrame, which is why gate_frame must not be given a longer frame.
    const std::size_t room = stream_resample_room(kVadFrame, device_rate);
    gate.resampled.resize(room);
    // Before a frame fewer than one chunk waits; a frame adds at most `room`.
    gate.pending.resize(kDetectorChunk + room);
    // The pre-roll reaches back from the newest sample at most five chunks, one frame and the
    // resampler's lag of about one 16 kHz sample.
    const double ratio = ratio_of(device_rate);
    // At 48 kHz this is 7680 + 480 + 3 + 8 = 8171 samples.
    gate.history.resize(
        static_cast<std::size_t>(std::ceil(static_cast<double>(kPreRollSamples16k) * ratio)) +
        kVadFrame + static_cast<std::size_t>(std::ceil(ratio)) + 8);
    gate.output.reserve(kRingCapacity);
    return gate;
}

FrameChanges gate_frame(VadGate& gate, std::span<const float> frame,
                        const ChunkClassifier& classify) {
    FrameChanges changes;
    // Must come first: pre_roll_start and keep_from count on this frame being in the history.
    remember(gate, frame);
    std::uint64_t keep_start = 0;
    if (!gate.ended) {
        const std::size_t n = stream_resample(gate.resampler, frame, gate.resampled);
        std::copy_n(gate.resampled.begin(), n,
                    gate.pending.begin() + static_cast<std::ptrdiff_t>(gate.pending_size));
        gate.pending_size += n;
        // One frame may complete several chunks or none: at 48 kHz its 480 samples become about
        // 160, so a chunk fills every third or fourth frame, while at 8 kHz they become about 960.
        while (gate.pending_size >= kDetectorChunk && !gate.ended) {
            float p = 0.0f;
            if (!gate.classifier_failed) {
                auto judged = classify(
                    std::span<const float, kDetectorChunk>(gate.pending.data(), kDetectorChunk));
                if (judged) {
                    p = *judged;
                } else {
                    // From here on every chunk counts as silence, so a recording in speech still
                    // ends.
                    gate.classifier_failed = true;
                    log_error(kRecorderLogTarget, "Voice-activity detector failed",
                              {log_display("error", judged.error())});
                }
            }
            // Counted before count_chunk, so that chunks_judged * kDetectorChunk is the end of the
            // chunk just judged: 5120 for the tenth.
            ++gate.chunks_judged;
            gate.pending_size -= kDetectorChunk;
            std::memmove(gate.pending.data(), gate.pending.data() + kDetectorChunk,
                         gate.pending_size * sizeof(float));
            switch (count_chunk(gate.runs, p)) {
                case SpeechChange::Started:
                    changes.started = true;
                    keep_start = pre_roll_start(gate, gate.chunks_judged * kDetectorChunk);
                    break;
                case SpeechChange::Ended:
                    changes.ended = true;
                    gate.ended = true;
                    break;
                case SpeechChange::None:
                    break;
            }
        }
    }
    // The starting frame is already part of what keep_from copies; appending it as well would
    // double it. `runs.started` stays set after the end, so the closing pause and whatever follows
    // are kept too.
    if (changes.started) {
        keep_from(gate, keep_start);
    } else if (gate.runs.started) {
        append_capped(gate.output, frame);
    }
    return changes;
}

void gate_finish(VadGate& gate, std::span<const float> rest) {
    if (gate.runs.started && !rest.empty()) append_capped(gate.output, rest);
}

std::vector<float> run_vad_gate(const VadGateLink& link, const ChunkClassifier& classify) {
    VadGate gate = make_vad_gate(link.device_rate, link.silence_timeout_secs);
    std::array<float, kVadFrame> frame;
    std::size_t filled = 0;
    for (;;) {
        // Read before the pop: once it reads false, the ring already holds the last sample.
        const bool more_may_come = link.capturing.load();
        const std::size_t n = link.ring.pop(frame.data() + filled, kVadFrame - filled);
        if (n == 0) {
            if (!more_may_come) break;
            std::this_thread::sleep_for(kIdleSleep);
            continue;
        }
        filled += n;
        if (filled < kVadFrame) continue;
        filled = 0;
        const FrameChanges changes = gate_frame(gate, frame, classify);
        if (changes.started) link.status.send(VadStatus::Started);
        if (changes.ended) {
            link.status.send(VadStatus::Ended);
            // Makes the worker thread stop capture; this loop goes on until the ring is drained.
            link.speech_ended.store(true);
            // Emitted here, at the decision, rather than at the worker's next look at the flag.
            if (link.events) (void)link.events->emit("vad-speech-ended", Json(nullptr));
        }
        link.sample_count.store(gate.output.size());
    }
    gate_finish(gate, std::span<const float>(frame.data(), filled));
    link.sample_count.store(gate.output.size());
    // A member is not moved implicitly on return; without std::move the whole recording would be
    // copied.
    return std::move(gate.output);
}

std::vector<float> run_vad_gate(const VadGateLink& link) {
    auto detector = make_speech_detector();
    if (!detector) {
        log_error(kRecorderLogTarget, "Failed to initialize Silero VAD",
                  {log_display("error", "Failed to create Silero VAD: " + detector.error())});
        return {};
    }
    // The classifier refers to the detector on this stack, so the recurrent state carries over
    // from chunk to chunk and lives until the gate returns.
    const ChunkClassifier classify = [&](std::span<const float, kDetectorChunk> chunk) {
        return speech_probability(*detector, chunk);
    };
    return run_vad_gate(link, classify);
}

}  // namespace zonvo
