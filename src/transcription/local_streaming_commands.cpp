#include "transcription/local_streaming_commands.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "audio/commands.h"
#include "audio/recorder.h"
#include "core/dictation_turn.h"
#include "store/text_measure.h"
#include "transcription/dictation_reply.h"
#include "transcription/model_files.h"
#include "transcription/pipeline.h"
#include "transcription/streaming_finish.h"

namespace zonvo {

Status start_local_streaming(App& app, const PreviewDecoderWrap& wrap) {
    AppState& state = app.state();
    auto device_name = read_selected_microphone(app);
    if (!device_name) return fail(device_name.error());
    auto folder = models_dir(app);
    if (!folder) return fail(folder.error());
    const LocalModelRow& row = local_model_row(read_local_model_mode(app).value_or("speed"));
    {
        // Only that the file is there counts here; the load tells whether it is a model.
        std::error_code ec;
        const auto status = std::filesystem::status(*folder / row.file_name, ec);
        if (ec || !std::filesystem::exists(status))
            return fail(std::string(kModelNotDownloadedText));
    }
    auto context = load_whisper_model(state, row.model, row.file_name, *folder);
    if (!context) return fail(context.error());
    PreviewDecoder decode = engine_preview_decoder(std::move(*context));
    if (wrap) decode = wrap(std::move(decode));

    auto [chunk_tx, chunk_rx] = make_channel<AudioChunk>();
    auto [final_text_tx, final_text_rx] = make_channel<std::string>();
    auto chunks = std::make_shared<Receiver<AudioChunk>>(std::move(chunk_rx));

    // Holding the recorder from the start of the recording until the hand-over is in place: a
    // stop cannot come in between, and a start refused because a recording runs touches nothing
    // that recording's stop will need.
    auto recorder = state.recorder.lock();
    if (auto started = start_streaming_recorder(*recorder, *device_name, std::move(chunk_tx), {},
                                                report_open_failure(app, *device_name));
        !started) {
        return started;
    }
    {
        // A hand-over left by a recording that was never stopped as a local one is given up
        // under the text's lock, so its thread stores nothing more.
        auto text = state.local_preview_text.lock();
        text->reset();
        auto slot = state.local_preview.lock();
        slot->reset();
    }
    try {
        spawn_streaming_preview(app, std::move(decode), chunks, std::move(final_text_tx));
    } catch (const std::system_error& e) {
        (void)stop_recorder(*recorder);
        return fail(std::string("Failed to start the preview: ") + e.what());
    }
    state.local_preview.set(
        std::make_shared<LocalPreview>(LocalPreview{std::move(final_text_rx), std::move(chunks)}));
    (void)begin_dictation_turn(state, "local streaming");
    return ok();
}

Result<TranscriptionResult> stop_local_streaming(App& app,
                                                 std::chrono::milliseconds final_text_wait) {
    AppState& state = app.state();
    const std::uint64_t turn = current_dictation_turn(state);
    std::shared_ptr<LocalPreview> preview;
    bool own_preview = false;
    float seconds = 0.0f;
    {
        // Starts change `local_preview` only while holding the recorder, so what is read here
        // belongs to the recording this stop ends exactly when that recording still feeds it.
        auto recorder = state.recorder.lock();
        seconds = recording_duration_secs(*recorder);
        {
            auto slot = state.local_preview.lock();
            own_preview = *slot != nullptr && (*slot)->recording_runs();
        }
        auto stopped = stop_recorder(*recorder);
        if (!stopped) return fail(stopped.error());
        preview = std::exchange(*state.local_preview.lock(), nullptr);
    }
    const std::uint64_t duration_ms = duration_ms_from_secs(seconds);
    log_dictation_stopped(turn, duration_ms);

    std::optional<std::string> handed_over;
    if (own_preview) handed_over = preview->final_text_rx.recv_for(final_text_wait);

    std::optional<std::string> stored;
    {
        // Taken once, and the hand-over given up under the same lock: neither a late final pass
        // nor this text can reach a later stop.
        auto text = state.local_preview_text.lock();
        stored = std::exchange(*text, std::nullopt);
        preview.reset();
    }
    std::string final_text;
    if (handed_over) {
        final_text = std::move(*handed_over);
    } else if (own_preview && stored) {
        final_text = std::move(*stored);
    }
    log_dictation_transcribed(turn, "local", count_characters(final_text));
    return finish_streaming_dictation(app, std::move(final_text), duration_ms);
}

Result<Json> start_local_streaming_recording_command(Invocation& inv) {
    if (auto started = start_local_streaming(inv.app); !started) return fail(started.error());
    return Json(nullptr);
}

Result<Json> stop_local_streaming_recording_command(Invocation& inv) {
    const std::uint64_t turn = current_dictation_turn(inv.app.state());
    auto result = stop_local_streaming(inv.app);
    if (!result) {
        log_dictation_not_transcribed(turn, result.error());
        return fail(result.error());
    }
    settle_dictation_reply(inv.app.state(), turn, *result);
    return transcription_result_to_json(*result);
}

}  // namespace zonvo
