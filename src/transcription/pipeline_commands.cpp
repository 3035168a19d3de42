#include "transcription/pipeline_commands.h"

#include "transcription/pipeline.h"

namespace zonvo {

Result<Json> stop_recording_command(Invocation& inv) {
    auto result = run_transcription_pipeline(inv.app);
    if (!result) return fail(result.error());
    return transcription_result_to_json(*result);
}

}  // namespace zonvo
