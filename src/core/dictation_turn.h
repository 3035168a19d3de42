#pragma once
// Dictations may overlap: the minibar can begin a new one while the last is still being
// transcribed (a stalled service answers half a minute later). Every start takes the next turn;
// a stop notes the turn it ends, and its text may be pasted only while no newer dictation has
// begun, or it would land after the user had moved on, in whatever window has the focus by then.
//
// The stages of each dictation are logged at info level under "zonvo_lib::dictation", with the
// turn, so a paste that never arrived can be followed: never the text itself, only its length.
#include <cstdint>
#include <string_view>

#include "core/app_state.h"

namespace zonvo {

inline constexpr const char* kDictationLogTarget = "zonvo_lib::dictation";

// For every command that begins a dictation (plain, voice-activated, streaming) once its
// recording runs; logs "Dictation started".
std::uint64_t begin_dictation_turn(AppState& state, std::string_view kind);

// For every command that ends one: the turn it ends, read before the recording is stopped.
std::uint64_t current_dictation_turn(AppState& state);

// True when a dictation has begun after the one of `turn`.
bool dictation_overtaken(AppState& state, std::uint64_t turn);

void log_dictation_stopped(std::uint64_t turn, std::uint64_t duration_ms);
// `chars`: the length of the transcript in characters.
void log_dictation_transcribed(std::uint64_t turn, std::string_view engine, std::size_t chars);
void log_dictation_not_transcribed(std::uint64_t turn, std::string_view reason);

}  // namespace zonvo
