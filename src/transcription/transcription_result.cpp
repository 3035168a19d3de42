/*
 * Writes a dictation's result as a JSON object for the front-end.
 */
#include "transcription/transcription_result.h"

#include "text/app_names.h"

namespace zonvo {

Json transcription_result_to_json(const TranscriptionResult& result) {
    Json json = Json::object();
    json["text"] = result.text;
    json["raw_text"] = result.raw_text;
    json["duration_ms"] = result.duration_ms;
    json["success"] = result.success;
    json["context"] = app_category_text(result.context);
    json["was_command"] = result.was_command;
    // The key is written even without a command. Both branches are wrapped in Json because the
    // conditional operator needs one common type.
    json["command_name"] = result.command_name ? Json(*result.command_name) : Json(nullptr);
    json["should_inject"] = result.should_inject;
    return json;
}

}  // namespace zonvo
