#pragma once
// The operations the rest of the app calls on the recorder held in AppState. Each is called with the
// `recorder` member locked; a recording runs on a worker thread of its own from start to stop.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/capture_steps.h"
#include "core/audio_recorder.h"
#include "core/result.h"
#include "core/shell.h"

namespace zonvo {

// What a stopped recording hands over: 16 kHz mono 16-bit WAV, and its length as measured just
// before the stop (it may lag the WAV by up to one 50 ms drain).
struct StoppedRecording {
    std::vector<std::uint8_t> wav;
    float duration_secs = 0.0f;
};

// Starts a plain recording on the named microphone (none: the default). Returns once the worker
// has been told to start; device failures come back from stop_recorder, and go to
// `on_open_failed` as soon as the worker meets them.
Status start_recorder(AudioRecorder& recorder, std::optional<std::string> device_name,
                      OpenFailureCallback on_open_failed = {});

// As start_recorder, and the recording also goes to `chunk_tx` as 16 kHz chunks of a tenth of a
// second. On "Already recording" the sender is dropped, so its receiver ends at once.
// `on_stream_error` hears of a device that cannot be opened or fails while the recording runs
// (from the worker's or the capture's thread; it must not wait): no further chunks come, yet the
// recording lasts until it is stopped.
Status start_streaming_recorder(AudioRecorder& recorder, std::optional<std::string> device_name,
                                Sender<AudioChunk> chunk_tx,
                                CaptureErrorCallback on_stream_error = {},
                                OpenFailureCallback on_open_failed = {});

// Starts a voice-activated recording: it keeps audio from shortly before the first speech and ends
// by itself after the configured silence, reporting "waiting", "started" and "ended" on
// `vad_status_rx` (replaced here) and the end as the event "vad-speech-ended" through `events`.
Status start_vad_recorder(AudioRecorder& recorder, std::optional<std::string> device_name,
                          EventSink* events, OpenFailureCallback on_open_failed = {});

// The text the page reads for a status; none for a status the page is never sent.
std::optional<std::string_view> vad_status_text(VadStatus status);

// Stops the recording, waits for its worker and returns the whole recording, or the worker's error
// ("No audio recorded", a device failure), or "No recording in progress". Closes the chunk channel.
Result<StoppedRecording> stop_recorder(AudioRecorder& recorder);

// Seconds kept so far by the current (or last) recording.
float recording_duration_secs(AudioRecorder& recorder);

// Shared by every start operation: "Already recording" while one runs; otherwise new channels, a
// reset sample count, the worker thread running `body`, and the start command sent to it.
Status launch_worker(AudioRecorder& recorder, RecorderCommand start_command,
                     std::string thread_name, std::function<void(WorkerLink)> body,
                     OpenFailureCallback on_open_failed = {});

// ---- worker bodies ----
struct VadWorkerLink {
    Sender<VadStatus> status;
    EventSink* events = nullptr;
    VadSettings settings;
};

void run_plain_recording(WorkerLink link);
void run_vad_recording(WorkerLink link, VadWorkerLink vad);
// A voice-activated stream's failure: logged and reported to the page as "audio-stream-error".
CaptureErrorCallback on_vad_stream_error(EventSink* events);
void run_streaming_recording(WorkerLink link, Sender<AudioChunk> chunk_tx,
                             CaptureErrorCallback on_stream_error);
// Drains the ring until `capturing` is cleared and the ring is empty, cutting chunks of
// `chunk_size` device samples; returns the whole (capped) recording at the device rate.
std::vector<float> run_chunk_forwarder(SampleRing& ring, const std::atomic<bool>& capturing,
                                       const Sender<AudioChunk>& chunk_tx, std::atomic<std::uint64_t>& sample_count,
                                       std::uint32_t rate, std::size_t chunk_size);

}  // namespace zonvo
