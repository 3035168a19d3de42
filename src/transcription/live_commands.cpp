#include "transcription/live_commands.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "audio/commands.h"
#include "audio/recorder.h"
#include "audio/recording_error.h"
#include "core/dictation_turn.h"
#include "store/text_measure.h"
#include "transcription/dictation_failure.h"
#include "transcription/dictation_reply.h"
#include "transcription/live_stream.h"
#include "transcription/pipeline.h"
#include "transcription/streaming_finish.h"
#include "transcription/transcription_result.h"

namespace zonvo {

namespace {

// A start whose stream did not open ends its recording again, unless a stop has already taken the
// stream: that stop then ends the recording itself, and a recording begun since is not touched.
void undo_start(App& app, const std::shared_ptr<DeepgramStream>& stream) {
    AppState& state = app.state();
    auto recorder = state.recorder.lock();
    {
        auto session = state.live_session.lock();
        if (*session != stream) return;
        session->reset();
    }
    close_live_session(*stream);
    (void)stop_recorder(*recorder);
}

}  // namespace

Result<Json> start_streaming_recording_command(Invocation& inv) {
    App& app = inv.app;
    AppState& state = app.state();

    std::string key;
    TranscriptionMode mode = TranscriptionMode::Local;
    bool privacy = false;
    std::optional<std::string> device_name;
    {
        auto stored_key = state.deepgram_api_key.lock();
        mode = state.transcription_mode.get();
        privacy = state.privacy_mode.get();
        auto selected = read_selected_microphone(app);
        if (!selected) return fail(selected.error());
        device_name = std::move(*selected);
        key = *stored_key;
    }
    if (privacy) return fail("Streaming not available in Privacy Mode");
    if (mode != TranscriptionMode::CloudDeepgram)
        return fail("Current transcription mode doesn't support streaming");
    if (key.empty()) {
        const std::string kind(transcription_error_kind(TranscriptionErrorKind::NoApiKey));
        inv.error_details = dictation_failure_details({{}, kind, kLiveService});
        return fail("Deepgram API key not configured");
    }

    // Capture begins before the connection, so the words said during the handshakes wait in the
    // stream's queue instead of being lost. The recorder is also what refuses a start while a
    // recording runs, before anything of the running dictation is touched.
    auto stream = std::make_shared<DeepgramStream>(std::move(key));
    auto [chunk_tx, chunk_rx] = make_channel<AudioChunk>();
    {
        auto recorder = state.recorder.lock();
        auto capture_failed = [flag = stream->capture_failed](const std::string&) {
            flag->store(true);
        };
        if (auto started = start_streaming_recorder(*recorder, device_name, std::move(chunk_tx),
                                                    std::move(capture_failed),
                                                    report_open_failure(app, device_name));
            !started) {
            inv.error_details = recording_failure_details(started.error());
            return fail(started.error());
        }
    }
    const std::uint64_t turn = begin_dictation_turn(state, "live");
    // The dictation was logged as started: a start that fails after this says why.
    auto refuse = [&](const TranscriptionError& error) -> Result<Json> {
        undo_start(app, stream);
        DictationFailure failure = transcription_failure(error, kLiveService);
        log_dictation_not_transcribed(turn, failure.text);
        inv.error_details = dictation_failure_details(failure);
        return fail(std::move(failure.text));
    };

    std::shared_ptr<DeepgramStream> earlier;
    {
        // Stored while it opens, so that a stop arriving meanwhile finds it and closes it.
        auto session = state.live_session.lock();
        earlier = std::exchange(*session, stream);
    }
    // Left by a dictation whose stop never came; nothing records into it any more.
    if (earlier) close_live_session(*earlier);

    if (auto begun = begin_live_session(*stream, app); !begun) return refuse(begun.error());
    forward_audio_chunks(*stream, std::move(chunk_rx));
    if (auto opened = await_live_session(*stream); !opened) return refuse(opened.error());
    return Json(nullptr);
}

Result<Json> stop_streaming_recording_command(Invocation& inv) {
    App& app = inv.app;
    AppState& state = app.state();
    const std::uint64_t turn = current_dictation_turn(state);

    Result<StoppedRecording> stopped = fail("");
    std::uint64_t duration_ms = 0;
    {
        auto recorder = state.recorder.lock();
        const float seconds = recording_duration_secs(*recorder);
        stopped = stop_recorder(*recorder);
        duration_ms = duration_ms_from_secs(seconds);
    }
    // The recording's WAV is not used: the text comes from the stream alone.

    std::shared_ptr<DeepgramStream> stream;
    {
        auto session = state.live_session.lock();
        stream = std::exchange(*session, nullptr);
    }
    if (!stopped) {
        // The recording failed (its device, for one), yet the paid connection must not outlive it.
        if (stream) close_live_session(*stream);
        log_dictation_not_transcribed(turn, stopped.error());
        inv.error_details = dictation_failure_details(recorder_failure(stopped.error()));
        return fail(stopped.error());
    }
    log_dictation_stopped(turn, duration_ms);
    std::string text = stream ? disconnect(*stream) : std::string();
    const std::optional<TranscriptionError> lost =
        stream ? live_stream_lost(*stream) : std::nullopt;
    stream.reset();
    if (text.empty() && lost) {
        // Nothing was heard before the connection went: the user is told why, as the batch road
        // tells the same cause.
        DictationFailure failure = transcription_failure(*lost, kLiveService);
        log_dictation_not_transcribed(turn, failure.text);
        if (!is_connection_problem(*lost)) {
            inv.error_details = dictation_failure_details(failure);
            return fail(std::move(failure.text));
        }
        auto result = finish_streaming_dictation(app, {}, duration_ms);
        result.text = std::string(kNoConnectionMessage);
        settle_dictation_reply(state, turn, result);
        return transcription_result_to_json(result);
    }
    log_dictation_transcribed(turn, "deepgram live", count_characters(text));
    auto result = finish_streaming_dictation(app, std::move(text), duration_ms);
    settle_dictation_reply(state, turn, result);
    return transcription_result_to_json(result);
}

}  // namespace zonvo
