/*
 * Provides the steps of a recording, from waiting for the start command to the finished WAV.
 * open_capture picks a device, checks its format and starts a stream whose callback mixes samples
 * down to mono and pushes them into a ring. drain_ring moves them from there into a buffer, which
 * finish_recording resamples if needed and encodes. The ring and the running flag are shared with
 * the callback.
 */
#include "audio/capture_steps.h"

#include <array>
#include <chrono>

#include "audio/resample.h"
#include "audio/wav.h"

namespace zonvo {

namespace {

constexpr auto kCommandPollInterval = std::chrono::milliseconds(50);

// A device list that cannot be read is an error, while a name missing from it falls through to the
// default. The default can fail in two ways: the query fails, or it succeeds without a device.
Result<AudioInputDevice> choose_device(AudioCapture& capture, const std::optional<std::string>& device_name) {
    if (device_name) {
        auto devices = capture.input_devices();
        if (!devices) return fail(devices.error());
        for (auto& d : *devices) {
            if (d.name && *d.name == *device_name) return std::move(d);
        }
        // A microphone chosen earlier and since unplugged: record from the default instead.
    }
    auto def = capture.default_input_device();
    if (!def) return fail("No input device available: " + def.error());
    if (!*def) return fail("No input device available");
    return std::move(**def);
}

}  // namespace

// Waits about one poll interval at most when no command comes. The Stop beside TimedOut is no
// command, so read the CommandWait first.
CommandPoll recv_command_timeout(Receiver<RecorderCommand>& commands) {
    if (auto cmd = commands.recv_for(kCommandPollInterval)) return {CommandWait::Received, *cmd};
    if (commands.senders_gone()) {
        // An item may have landed between the wait and the check.
        if (auto cmd = commands.try_recv()) return {CommandWait::Received, *cmd};
        return {CommandWait::Closed, RecorderCommand::Stop};
    }
    return {CommandWait::TimedOut, RecorderCommand::Stop};
}

// Blocks without a time limit; a command other than Stop counts as the start.
Status wait_for_start(Receiver<RecorderCommand>& commands) {
    auto cmd = commands.recv();
    if (!cmd) return fail("Channel error: receiving on a closed channel");
    if (*cmd == RecorderCommand::Stop) return fail("Stopped before starting");
    return ok();
}

Result<OpenCapture> open_capture(AudioCapture& capture, const std::optional<std::string>& device_name,
                                 Guarded<std::uint32_t>& sample_rate, CaptureErrorCallback on_error,
                                 const std::function<void()>& on_device_ready) {
    auto device = choose_device(capture, device_name);
    if (!device) return fail(device.error());

    auto config = capture.default_input_config(*device);
    if (!config) return fail("Failed to get default config: " + config.error());
    if (config->sample_rate < kMinDeviceRate || config->sample_rate > kMaxDeviceRate) {
        return fail("Invalid sample rate " + std::to_string(config->sample_rate) + " Hz. Expected 8000 - 192000 Hz.");
    }
    if (config->channels == 0) {
        return fail("Invalid channel count: 0. Audio device must have at least 1 channel.");
    }
    // Published before on_device_ready runs, so that callback can already read the rate.
    sample_rate.set(config->sample_rate);
    if (on_device_ready) on_device_ready();

    OpenCapture open;
    open.ring = std::make_shared<SampleRing>();
    open.running = std::make_shared<std::atomic<bool>>(true);
    open.sample_rate = config->sample_rate;
    open.channels = config->channels;
    // Holds its own shared_ptr copies, so the ring and the flag live as long as the callback does.
    auto on_data = [ring = open.ring, running = open.running, channels = open.channels](std::span<const float> s) {
        on_input_data(s, channels, *ring, *running);
    };
    auto stream = capture.build_input_stream(*device, *config, std::move(on_data), std::move(on_error));
    if (!stream) return fail("Failed to build stream: " + stream.error());
    if (auto started = (*stream)->start(); !started) {
        stream->reset();
        return fail("Failed to start stream: " + started.error());
    }
    open.stream = std::move(*stream);
    return open;
}

RecordingOutcome open_failed(const WorkerLink& link, std::string error) {
    if (link.on_open_failed) link.on_open_failed(error);
    return fail(std::move(error));
}

void stop_capture(OpenCapture& open) {
    // The flag goes first: a block that arrives while the stream is being torn down is then
    // dropped.
    open.running->store(false);
    open.stream.reset();
}

void on_input_data(std::span<const float> samples, std::uint16_t channels, SampleRing& ring,
                   const std::atomic<bool>& running) {
    if (!running.load(std::memory_order_relaxed)) return;
    if (channels <= 1) {
        ring.push(samples.data(), samples.size());
        return;
    }
    // Down-mixed in stack-sized batches so a whole block costs a few ring operations.
    std::array<float, 256> mixed;
    std::size_t filled = 0;
    const float divisor = static_cast<float>(channels);
    // Each step is one frame: stereo 0.2 and 0.4 become 0.3. The min keeps a cut-off last frame
    // from reading past the span; its sum is still divided by the full channel count.
    for (std::size_t at = 0; at < samples.size(); at += channels) {
        const std::size_t end = std::min(at + channels, samples.size());
        float sum = 0.0f;
        for (std::size_t i = at; i < end; ++i) sum += samples[i];
        mixed[filled++] = sum / divisor;
        if (filled == mixed.size()) {
            ring.push(mixed.data(), filled);
            filled = 0;
        }
    }
    if (filled > 0) ring.push(mixed.data(), filled);
}

void drain_ring(SampleRing& ring, std::vector<float>& buffer) {
    std::array<float, 1024> batch;
    while (std::size_t n = ring.pop(batch.data(), batch.size())) {
        // Once the buffer is full, room is 0 and samples are still popped but dropped, so the ring
        // keeps emptying.
        const std::size_t room = buffer.size() < kMaxRecordingSamples ? kMaxRecordingSamples - buffer.size() : 0;
        buffer.insert(buffer.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(std::min(n, room)));
    }
}

RecordingOutcome finish_recording(const std::vector<float>& buffer, std::uint32_t device_rate) {
    // An empty buffer is an error rather than an empty WAV file.
    if (buffer.empty()) return fail(std::string(kNoAudioRecorded));
    if (device_rate == kTargetSampleRate) return encode_wav(buffer);
    return encode_wav(resample_to_16k(buffer, device_rate));
}

}  // namespace zonvo
