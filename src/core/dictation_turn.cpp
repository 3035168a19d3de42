/*
 * Hands out rising turn numbers from a counter in the shared state, and later compares a noted
 * number with the newest one to tell whether another dictation has begun. The logging functions
 * write one record per stage, each with its turn, so that the records of overlapping dictations
 * can be told apart.
 */
#include "core/dictation_turn.h"

#include "core/logging.h"

namespace zonvo {

std::uint64_t begin_dictation_turn(AppState& state, std::string_view kind) {
    std::uint64_t turn = 0;
    {
        auto current = state.dictation_turn.lock();
        // Raised and read under one lock, so two simultaneous starts get different turns; the
        // first gets 1. The lock is released before logging.
        turn = ++*current;
    }
    log_info(kDictationLogTarget, "Dictation started",
             {log_display("turn", static_cast<long long>(turn)), log_display("kind", kind)});
    return turn;
}

std::uint64_t current_dictation_turn(AppState& state) {
    return state.dictation_turn.get();
}

bool dictation_overtaken(AppState& state, std::uint64_t turn) {
    return state.dictation_turn.get() != turn;
}

void log_dictation_stopped(std::uint64_t turn, std::uint64_t duration_ms) {
    log_info(kDictationLogTarget, "Dictation stopped",
             {log_display("turn", static_cast<long long>(turn)),
              log_display("duration_ms", static_cast<long long>(duration_ms))});
}

void log_dictation_transcribed(std::uint64_t turn, std::string_view engine, std::size_t chars) {
    log_info(kDictationLogTarget, "Dictation transcribed",
             {log_display("turn", static_cast<long long>(turn)), log_display("engine", engine),
              log_display("chars", static_cast<long long>(chars))});
}

void log_dictation_not_transcribed(std::uint64_t turn, std::string_view reason) {
    log_warn(kDictationLogTarget, "Dictation not transcribed",
             {log_display("turn", static_cast<long long>(turn)), log_text("reason", reason)});
}

}  // namespace zonvo
