#pragma once
// The reply of the commands that end a dictation: the text to paste or a bracketed message for
// the user, and what the front-end needs to decide whether to paste it.
#include <cstdint>
#include <optional>
#include <string>

#include "core/app_context.h"
#include "core/json.h"

namespace zonvo {

struct TranscriptionResult {
    std::string text;
    std::string raw_text;
    std::uint64_t duration_ms = 0;
    bool success = false;
    AppCategory context = AppCategory::General;
    bool was_command = false;
    std::optional<std::string> command_name;
    bool should_inject = false;
};

// The eight members in field order; `command_name` is null when absent.
Json transcription_result_to_json(const TranscriptionResult& result);

}  // namespace zonvo
