#include <array>
#include <chrono>
#include <exception>
#include <thread>

#include "audio/recorder.h"
#include "audio/resample.h"
#include "core/logging.h"
#include "core/thread_name.h"

namespace zonvo {

namespace {

constexpr auto kIdleSleep = std::chrono::milliseconds(5);

void send_chunk(const Sender<AudioChunk>& chunk_tx, const std::vector<float>& chunk, std::uint32_t rate) {
    // A consumer that stopped listening loses its chunks; the recording itself goes on.
    chunk_tx.send(resample_to_16k(chunk, rate));
}

RecordingOutcome record_streaming(WorkerLink& link, Sender<AudioChunk> chunk_tx,
                                  CaptureErrorCallback on_stream_error) {
    if (auto started = wait_for_start(link.commands); !started) return fail(started.error());
    auto on_error = [on_stream_error](const std::string& text) {
        log_error(kRecorderLogTarget, "Streaming audio stream error", {log_display("error", text)});
        if (on_stream_error) on_stream_error(text);
    };
    auto open = open_capture(*link.capture, link.device_name, *link.sample_rate, on_error);
    if (!open) {
        // No chunk will ever come: whoever waits for them may let go now rather than at the stop,
        // which still reports this failure.
        if (on_stream_error) on_stream_error(open.error());
        return open_failed(link, open.error());
    }

    const std::size_t chunk_size = open->sample_rate / 10;
    // Cleared only once the stream is gone, so the forwarder's last look at the ring sees every
    // sample the capture thread pushed: the end of the last word is not lost.
    std::atomic<bool> capturing{true};
    std::vector<float> whole;
    std::thread forwarder([&, chunk_tx = std::move(chunk_tx)]() mutable {
        set_thread_name("audio-forwarder");
        try {
            whole = run_chunk_forwarder(*open->ring, capturing, chunk_tx, *link.sample_count,
                                        open->sample_rate, chunk_size);
        } catch (const std::exception& e) {
            // Counts as an empty recording.
            log_error(kRecorderLogTarget, "Chunk forwarder failed", {log_display("error", e.what())});
        }
    });

    for (;;) {
        auto poll = recv_command_timeout(link.commands);
        if (poll.kind == CommandWait::Closed ||
            (poll.kind == CommandWait::Received && poll.command == RecorderCommand::Stop)) {
            break;
        }
    }
    stop_capture(*open);
    capturing.store(false);
    forwarder.join();
    return finish_recording(whole, open->sample_rate);
}

}  // namespace

std::vector<float> run_chunk_forwarder(SampleRing& ring, const std::atomic<bool>& capturing,
                                       const Sender<AudioChunk>& chunk_tx, std::atomic<std::uint64_t>& sample_count,
                                       std::uint32_t rate, std::size_t chunk_size) {
    std::vector<float> whole;
    whole.reserve(kRingCapacity);
    std::vector<float> chunk;
    chunk.reserve(chunk_size);
    std::array<float, 1024> batch;
    // No early exit when capture has already ended: a short recording stopped before this thread
    // got going still has its samples in the ring.
    for (;;) {
        // Read before the pop: once it reads false, the ring already holds the last sample.
        const bool more_may_come = capturing.load();
        const std::size_t n = ring.pop(batch.data(), batch.size());
        if (n == 0) {
            if (!more_may_come) break;
            std::this_thread::sleep_for(kIdleSleep);
            continue;
        }
        for (std::size_t i = 0; i < n; ++i) {
            // Past the cap the samples still reach the live consumer.
            if (whole.size() < kMaxRecordingSamples) whole.push_back(batch[i]);
            chunk.push_back(batch[i]);
            if (chunk.size() == chunk_size) {
                send_chunk(chunk_tx, chunk, rate);
                chunk.clear();
            }
        }
        sample_count.store(whole.size());
    }
    if (!chunk.empty()) send_chunk(chunk_tx, chunk, rate);
    sample_count.store(whole.size());
    return whole;
}

void run_streaming_recording(WorkerLink link, Sender<AudioChunk> chunk_tx,
                             CaptureErrorCallback on_stream_error) {
    auto outcome = record_streaming(link, std::move(chunk_tx), std::move(on_stream_error));
    link.result.send(std::move(outcome));
}

}  // namespace zonvo
