/*
 * Runs the pipeline for the stop command and turns its outcome into the command's reply, with
 * details added to the invocation on failure.
 */
#include "transcription/pipeline_commands.h"

#include "core/dictation_turn.h"
#include "transcription/dictation_reply.h"
#include "transcription/pipeline.h"

namespace zonvo {

Result<Json> stop_recording_command(Invocation& inv) {
    AppState& state = inv.app.state();
    // Taken before the pipeline blocks, so the outcome is logged or settled under its own turn.
    const std::uint64_t turn = current_dictation_turn(state);
    auto result = run_transcription_pipeline(inv.app);
    if (!result) {
        log_dictation_not_transcribed(turn, result.error().text);
        inv.error_details = dictation_failure_details(result.error());
        return fail(result.error().text);
    }
    settle_dictation_reply(state, turn, *result);
    return transcription_result_to_json(*result);
}

}  // namespace zonvo
