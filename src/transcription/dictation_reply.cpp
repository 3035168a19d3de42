/*
 * Settles whether a finished dictation may still be pasted, then logs one of two outcomes. The
 * result is changed in place, and `should_inject` can only go from true to false.
 */
#include "transcription/dictation_reply.h"

#include "core/dictation_turn.h"
#include "core/logging.h"
#include "store/text_measure.h"

namespace zonvo {

void settle_dictation_reply(AppState& state, std::uint64_t turn, TranscriptionResult& result) {
    const auto chars = static_cast<long long>(count_characters(result.text));
    // The flag is tested first, so a result that was not to be pasted anyway is logged as ready
    // below, even when a newer dictation has begun.
    if (result.should_inject && dictation_overtaken(state, turn)) {
        result.should_inject = false;
        log_info(kDictationLogTarget,
                 "Dictation result arrived after a newer dictation started: kept in the history, "
                 "not pasted",
                 {log_display("turn", static_cast<long long>(turn)),
                  log_display("newest_turn", static_cast<long long>(current_dictation_turn(state))),
                  log_display("chars", chars)});
        return;
    }
    log_info(kDictationLogTarget, "Dictation result ready",
             {log_display("turn", static_cast<long long>(turn)), log_display("chars", chars),
              log_display("success", result.success ? "true" : "false"),
              log_display("was_command", result.was_command ? "true" : "false"),
              log_display("should_inject", result.should_inject ? "true" : "false")});
}

}  // namespace zonvo
