#pragma once
// A local dictation with a running preview: the start loads the model and records in chunks that
// the preview thread transcribes as they come; the stop takes the preview's final text and makes
// it the reply as a finished dictation.
#include <chrono>
#include <functional>

#include "core/app.h"
#include "core/dispatcher.h"
#include "core/result.h"
#include "transcription/local_preview.h"
#include "transcription/transcription_result.h"

namespace zonvo {

inline constexpr std::chrono::milliseconds kFinalTextWait = std::chrono::seconds(10);
inline constexpr std::string_view kModelNotDownloadedText = "Model not downloaded - go to Settings";

// Lets tests put something around the engine's decoding (a slower one, a counting one).
using PreviewDecoderWrap = std::function<PreviewDecoder(PreviewDecoder)>;

// Model file present, model loaded, then, holding the recorder: the streaming recording, the
// preview thread and the hand-over in `local_preview`. A refused start ("Already recording")
// leaves everything of the running recording as it is.
Status start_local_streaming(App& app, const PreviewDecoderWrap& wrap = {});

// Stops the recording and waits up to `final_text_wait` for its preview's final text, else takes
// the last preview text stored. Only the preview of the recording this stop ended counts, and its
// text is taken once: a stop never hands back an earlier dictation.
Result<TranscriptionResult> stop_local_streaming(
    App& app, std::chrono::milliseconds final_text_wait = kFinalTextWait);

// Asynchronous commands. Start: null or an error text. Stop: a TranscriptionResult or an error
// text.
Result<Json> start_local_streaming_recording_command(Invocation& inv);
Result<Json> stop_local_streaming_recording_command(Invocation& inv);

}  // namespace zonvo
