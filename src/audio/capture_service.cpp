/*
 * Holds one process-wide AudioCapture behind a mutex, made on first use.
 */
#include "audio/capture_service.h"

#include <mutex>

namespace zonvo {

namespace {

std::mutex service_mutex;
std::shared_ptr<AudioCapture> service;

}  // namespace

std::shared_ptr<AudioCapture> audio_capture() {
    std::lock_guard g(service_mutex);
    if (!service) service = make_pulse_audio_capture();
    return service;
}

void set_audio_capture(std::shared_ptr<AudioCapture> capture) {
    std::lock_guard g(service_mutex);
    // Earlier callers keep theirs through the shared_ptr; after a null, audio_capture makes the
    // default again.
    service = std::move(capture);
}

}  // namespace zonvo
