#include <exception>
#include <thread>

#include "audio/recorder.h"
#include "audio/vad_gate.h"
#include "core/logging.h"
#include "core/thread_name.h"

namespace zonvo {

namespace {

RecordingOutcome record_vad(WorkerLink& link, VadWorkerLink& vad) {
    if (auto started = wait_for_start(link.commands); !started) return fail(started.error());
    auto open =
        open_capture(*link.capture, link.device_name, *link.sample_rate,
                     on_vad_stream_error(vad.events), [&] { vad.status.send(VadStatus::Waiting); });
    if (!open) return open_failed(link, open.error());

    std::atomic<bool> speech_ended{false};
    // Cleared only once the stream is gone, so the gate's last look at the ring sees every sample.
    std::atomic<bool> capturing{true};
    std::vector<float> kept;
    std::thread gate([&] {
        set_thread_name("audio-vad-gate");
        try {
            kept = run_vad_gate(VadGateLink{*open->ring, capturing, speech_ended, vad.status,
                                            vad.events, *link.sample_count, open->sample_rate,
                                            vad.settings.silence_timeout_secs});
        } catch (const std::exception& e) {
            // Counts as a recording in which no speech began.
            log_error(kRecorderLogTarget, "Voice-activity gate failed",
                      {log_display("error", e.what())});
            kept.clear();
        }
    });

    for (;;) {
        auto poll = recv_command_timeout(link.commands);
        if (poll.kind == CommandWait::Closed ||
            (poll.kind == CommandWait::Received && poll.command == RecorderCommand::Stop)) {
            break;
        }
        // The gate has already told the page; the recording waits for its stop to be collected.
        if (speech_ended.load()) break;
    }
    stop_capture(*open);
    capturing.store(false);
    gate.join();
    if (kept.empty()) return fail(std::string(kNoSpeechDetected));
    return finish_recording(kept, open->sample_rate);
}

}  // namespace

CaptureErrorCallback on_vad_stream_error(EventSink* events) {
    return [events](const std::string& text) {
        // The recording keeps what it has and goes on; the page is told so it can say why.
        log_error(kRecorderLogTarget, "VAD audio stream error", {log_display("error", text)});
        if (events) (void)events->emit("audio-stream-error", Json(text));
    };
}

void run_vad_recording(WorkerLink link, VadWorkerLink vad) {
    auto outcome = record_vad(link, vad);
    link.result.send(std::move(outcome));
}

Status start_vad_recorder(AudioRecorder& recorder, std::optional<std::string> device_name,
                          EventSink* events, OpenFailureCallback on_open_failed) {
    if (recorder.command_tx) return fail("Already recording");
    auto [status_tx, status_rx] = make_channel<VadStatus>();
    // Statuses of an earlier voice-activated recording that nobody read are dropped with it.
    recorder.vad_status_rx = std::move(status_rx);
    return launch_worker(
        recorder, RecorderCommand::StartVad, "audio-vad",
        [device_name = std::move(device_name),
         vad = VadWorkerLink{std::move(status_tx), events, recorder.vad_settings}](
            WorkerLink link) mutable {
            link.device_name = std::move(device_name);
            run_vad_recording(std::move(link), std::move(vad));
        },
        std::move(on_open_failed));
}

std::optional<std::string_view> vad_status_text(VadStatus status) {
    switch (status) {
        case VadStatus::Waiting:
            return "waiting";
        case VadStatus::Started:
            return "started";
        case VadStatus::Ended:
            return "ended";
        case VadStatus::Recording:
            break;
    }
    // Never sent; should it ever be, the page still sees only the three statuses it knows.
    return std::nullopt;
}

}  // namespace zonvo
