/*
 * Runs the life of a recording worker from the caller's side. A start operation wraps its worker
 * body in a closure, and launch_worker creates the command and result channels, spawns the thread,
 * stores the caller's ends in the recorder and sends the start command. stop_recorder reverses
 * this: it sends Stop, joins the thread and then reads the outcome. The sample count and rate are
 * shared with the worker, which is how the duration can be read while it still records.
 */
#include "audio/recorder.h"

#include <exception>
#include <thread>

#include "audio/capture_service.h"
#include "core/logging.h"
#include "core/thread_name.h"

namespace zonvo {

Status launch_worker(AudioRecorder& recorder, RecorderCommand start_command,
                     std::string thread_name, std::function<void(WorkerLink)> body,
                     OpenFailureCallback on_open_failed) {
    // A held command sender is what marks a recording as running. Only stop_recorder clears it
    // here, so a worker that has already ended by itself still blocks a new start until it is
    // stopped.
    if (recorder.command_tx) return fail("Already recording");
    auto [command_tx, command_rx] = make_channel<RecorderCommand>();
    auto [result_tx, result_rx] = make_channel<RecordingOutcome>();
    recorder.sample_count->store(0);

    // The device name stays empty at this point; the body passed by the start operation fills it
    // in.
    WorkerLink link{std::move(command_rx),    std::move(result_tx),  std::nullopt,
                    recorder.sample_rate,     recorder.sample_count, audio_capture(),
                    std::move(on_open_failed)};
    std::thread worker([link = std::move(link), body = std::move(body), name = std::move(thread_name)]() mutable {
        set_thread_name(name);
        // An exception leaving a thread's function would terminate the whole process.
        try {
            body(std::move(link));
        } catch (const std::exception& e) {
            // The result sender is gone with the worker, so the stop reports a closed channel.
            log_error(kRecorderLogTarget, "Recording worker failed", {log_display("error", e.what())});
        }
    });

    recorder.command_tx = std::move(command_tx);
    recorder.result_rx = std::move(result_rx);
    // A handle left from an earlier worker is let go, never joined here.
    if (recorder.worker_thread && recorder.worker_thread->joinable()) recorder.worker_thread->detach();
    // Assigning over a joinable std::thread also terminates the process, hence the detach just
    // before.
    recorder.worker_thread = std::move(worker);

    // Sent last, once the handle and result receiver are stored. The plain worker blocks in
    // wait_for_start until this arrives, so it opens no device earlier.
    if (!recorder.command_tx->send(start_command)) return fail("sending on a closed channel");
    return ok();
}

Status start_recorder(AudioRecorder& recorder, std::optional<std::string> device_name,
                      OpenFailureCallback on_open_failed) {
    return launch_worker(
        recorder, RecorderCommand::Start, "audio-recorder",
        [device_name = std::move(device_name)](WorkerLink link) mutable {
            link.device_name = std::move(device_name);
            run_plain_recording(std::move(link));
        },
        std::move(on_open_failed));
}

Status start_streaming_recorder(AudioRecorder& recorder, std::optional<std::string> device_name,
                                Sender<AudioChunk> chunk_tx, CaptureErrorCallback on_stream_error,
                                OpenFailureCallback on_open_failed) {
    // Tested before launch_worker repeats the test, because the next line would otherwise replace
    // the chunk sender of the recording in progress.
    if (recorder.command_tx) return fail("Already recording");
    recorder.chunk_tx = chunk_tx;
    return launch_worker(
        recorder, RecorderCommand::StartStreaming, "audio-recorder",
        [device_name = std::move(device_name), chunk_tx = std::move(chunk_tx),
         on_stream_error = std::move(on_stream_error)](WorkerLink link) mutable {
            link.device_name = std::move(device_name);
            run_streaming_recording(std::move(link), std::move(chunk_tx),
                                    std::move(on_stream_error));
        },
        std::move(on_open_failed));
}

Result<StoppedRecording> stop_recorder(AudioRecorder& recorder) {
    const float duration = recording_duration_secs(recorder);
    // Taking the sender out marks the recorder as idle whichever way this function returns.
    if (auto command_tx = std::exchange(recorder.command_tx, std::nullopt)) {
        command_tx->send(RecorderCommand::Stop);
    }
    recorder.chunk_tx.reset();
    // Joining before reading the result relies on the worker's send not waiting for a reader; the
    // outcome stays in the channel until recv below.
    if (auto worker = std::exchange(recorder.worker_thread, std::nullopt)) {
        if (worker->joinable()) worker->join();
    }
    auto result_rx = std::exchange(recorder.result_rx, std::nullopt);
    if (!result_rx) return fail("No recording in progress");
    auto outcome = result_rx->recv();
    // A closed channel means the worker ended without sending an outcome, for example after an
    // exception; an outcome holding an error is the worker's own report.
    if (!outcome) return fail("Failed to receive result: receiving on a closed channel");
    if (!*outcome) return fail(outcome->error());
    return StoppedRecording{std::move(**outcome), duration};
}

float recording_duration_secs(AudioRecorder& recorder) {
    // Counted at the device rate, before resampling: 24000 samples at 48000 Hz give 0.5 seconds.
    const auto count = recorder.sample_count->load();
    const auto rate = recorder.sample_rate->get();
    return static_cast<float>(count) / static_cast<float>(rate);
}

}  // namespace zonvo
