#include "audio/recorder.h"
#include "core/logging.h"

namespace zonvo {

namespace {

RecordingOutcome record_plain(WorkerLink& link) {
    if (auto started = wait_for_start(link.commands); !started) return fail(started.error());
    auto on_error = [](const std::string& text) {
        // The recording keeps what it has and goes on until it is stopped.
        log_error(kRecorderLogTarget, "Audio stream error", {log_display("error", text)});
    };
    auto open = open_capture(*link.capture, link.device_name, *link.sample_rate, on_error);
    if (!open) return open_failed(link, open.error());

    std::vector<float> buffer;
    buffer.reserve(kRingCapacity);
    for (;;) {
        auto poll = recv_command_timeout(link.commands);
        if (poll.kind == CommandWait::TimedOut) {
            drain_ring(*open->ring, buffer);
            link.sample_count->store(buffer.size());
        } else if (poll.kind == CommandWait::Closed || poll.command == RecorderCommand::Stop) {
            break;
        }
    }
    stop_capture(*open);
    drain_ring(*open->ring, buffer);
    link.sample_count->store(buffer.size());
    return finish_recording(buffer, open->sample_rate);
}

}  // namespace

void run_plain_recording(WorkerLink link) {
    auto outcome = record_plain(link);
    // Nobody listening any more is not this worker's problem.
    link.result.send(std::move(outcome));
}

}  // namespace zonvo
