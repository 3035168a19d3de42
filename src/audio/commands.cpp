/*
 * Handles the page's requests to start a recording, follow a voice-activated one, and list, check
 * or choose microphones. Both start commands take the same path: capture the app context, read the
 * stored microphone, lock the recorder, launch a worker, and begin a dictation turn once the
 * launch has succeeded. A launch failure reaches the page as an event and as the command's own
 * error, while a microphone the worker later fails to open is reported through the callback from
 * report_open_failure. The chosen microphone lives in the settings store under one key and is read
 * again at each start.
 */
#include "audio/commands.h"

#include "audio/capture_service.h"
#include "audio/recorder.h"
#include "audio/recording_error.h"
#include "core/dictation_turn.h"
#include "text/app_classification.h"

namespace zonvo {

namespace {

constexpr const char* kSelectedMicrophoneKey = "selected_microphone";

}  // namespace

OpenFailureCallback report_open_failure(App& app, std::optional<std::string> device_name) {
    // Runs on the worker's thread, after the start command may have returned: the name is owned by
    // the closure, but `app` is only referenced and must outlive the worker.
    return [&app, device_name = std::move(device_name)](const std::string& error) {
        (void)emit_recording_error(app, classify_recording_error(error, device_name));
    };
}

// The outer failure means the store could not be opened, an empty success that no usable name is
// stored. The start commands treat both as the default microphone; get_selected_microphone_command
// returns the first as an error.
Result<std::optional<std::string>> read_selected_microphone(App& app) {
    auto store = settings_store(app);
    if (!store) return fail(store.error());
    auto value = (*store)->get(kSelectedMicrophoneKey);
    if (!value || !value->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(value->get<std::string>());
}

Result<Json> start_recording_command(Invocation& inv) {
    AppState& state = inv.app.state();
    // First and always: the context belongs to this key press even when the start then fails.
    capture_app_context(inv.app);
    // An unreadable store means no choice: the default microphone still records.
    auto selected = read_selected_microphone(inv.app);
    std::optional<std::string> device_name = selected ? *selected : std::nullopt;

    // The guard is held until return, so no other holder of this lock can stop the recording
    // between its launch and begin_dictation_turn.
    auto recorder = state.recorder.lock();
    auto started =
        start_recorder(*recorder, device_name, report_open_failure(inv.app, device_name));
    // Only launch failures such as "Already recording" arrive here, since the microphone is opened
    // later on the worker.
    if (!started) {
        (void)emit_recording_error(inv.app, classify_recording_error(started.error(), device_name));
        inv.error_details = recording_failure_details(started.error());
        return fail(started.error());
    }
    (void)begin_dictation_turn(state, "plain");
    return Json(nullptr);
}

Result<Json> start_vad_recording_command(Invocation& inv) {
    AppState& state = inv.app.state();
    capture_app_context(inv.app);
    auto selected = read_selected_microphone(inv.app);
    std::optional<std::string> device_name = selected ? *selected : std::nullopt;

    auto recorder = state.recorder.lock();
    auto started = start_vad_recorder(*recorder, device_name, inv.app.events,
                                      report_open_failure(inv.app, device_name));
    if (!started) {
        (void)emit_recording_error(inv.app, classify_recording_error(started.error(), device_name));
        inv.error_details = recording_failure_details(started.error());
        return fail(started.error());
    }
    (void)begin_dictation_turn(state, "voice-activated");
    return Json(nullptr);
}

// Takes at most one queued status per call. Null covers no status receiver, nothing waiting, and a
// status without page text, so it does not mean that the recording has ended.
Result<Json> poll_vad_status_command(Invocation& inv) {
    auto recorder = inv.app.state().recorder.lock();
    if (!recorder->vad_status_rx) return Json(nullptr);
    auto status = recorder->vad_status_rx->try_recv();
    if (!status) return Json(nullptr);
    auto text = vad_status_text(*status);
    return text ? Json(std::string(*text)) : Json(nullptr);
}

Result<Json> get_audio_devices_command(Invocation&) {
    auto devices = audio_capture()->input_devices();
    if (!devices) return fail(devices.error());
    Json out = Json::array();
    for (const auto& d : *devices) {
        // The name doubles as the id that is later stored and used to find the device, so a device
        // without one could not be selected.
        if (!d.name) continue;
        Json entry = Json::object();
        entry["id"] = *d.name;
        entry["name"] = *d.name;
        out.push_back(std::move(entry));
    }
    return out;
}

Result<Json> check_microphone_available_command(Invocation&) {
    auto capture = audio_capture();
    // The lookup can fail or succeed with no default, hence the two tests; either way the device
    // list decides, and a failed listing answers false instead of an error.
    if (auto def = capture->default_input_device(); def && *def) return Json(true);
    auto devices = capture->input_devices();
    return Json(devices && !devices->empty());
}

Result<Json> get_selected_microphone_command(Invocation& inv) {
    auto selected = read_selected_microphone(inv.app);
    if (!selected) return fail(selected.error());
    return *selected ? Json(**selected) : Json(nullptr);
}

Result<Json> set_selected_microphone_command(Invocation& inv) {
    auto device_id = arg_opt_text(inv, "deviceId");
    if (!device_id) return fail(device_id.error());
    auto store = settings_store(inv.app);
    if (!store) return fail(store.error());
    // Without an id the key is removed, so the next read finds no choice and recording uses the
    // default device.
    if (*device_id) {
        (*store)->set(kSelectedMicrophoneKey, Json(**device_id));
    } else {
        (*store)->remove(kSelectedMicrophoneKey);
    }
    if (auto saved = (*store)->save(); !saved) return fail(saved.error());
    return Json(nullptr);
}

}  // namespace zonvo
