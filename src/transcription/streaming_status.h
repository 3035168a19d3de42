#pragma once
// "streaming-status": how the live stream's connection stands, for the minibar, which shows the
// text of an "error".
#include <optional>
#include <string>

#include "core/app.h"
#include "core/json.h"
#include "core/result.h"

namespace zonvo {

struct StreamingStatusPayload {
    std::string status;  // "connecting", "connected", "error" or "disconnected"
    std::optional<std::string> error;
};

// {"status": ...} with "error" after it only when there is one.
Json streaming_status_to_json(const StreamingStatusPayload& payload);

// To every window; callable from any thread. Callers ignore a failure.
Status emit_streaming_status(App& app, const StreamingStatusPayload& payload);

}  // namespace zonvo
