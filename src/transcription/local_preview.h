#pragma once
// The local live preview: while the user speaks, a thread of its own re-transcribes the growing
// recording with the local engine and shows each new text with "streaming-transcript"; when the
// recording ends it transcribes it once more and hands the final text to the stop command.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/audio_recorder.h"
#include "core/channel.h"
#include "transcription/local_engine.h"
#include "transcription/transcription_error.h"

namespace zonvo {

// A preview pass needs 2 s of audio in all and 1.5 s that arrived since the last pass.
inline constexpr std::size_t kPreviewFirstPassSamples = 32'000;
inline constexpr std::size_t kPreviewPassSpacing = 24'000;

// One decoding of the whole recording so far.
using PreviewDecoder = std::function<TranscriptOutcome(const std::vector<float>& samples)>;

// The local engine, as one segment, on the loaded model (held until the decoder is dropped).
PreviewDecoder engine_preview_decoder(std::shared_ptr<WhisperContext> context);

// What a start leaves in `local_preview` for the stop. The chunk receiver is shared with the
// preview thread only to tell whether the recording that feeds it still runs.
struct LocalPreview {
    Receiver<std::string> final_text_rx;
    std::shared_ptr<Receiver<AudioChunk>> chunks;

    // True while the recording feeding this preview has not stopped.
    bool recording_runs() { return !chunks->senders_gone(); }
};

// The preview thread's body. Decodes one pass at a time, whatever queues meanwhile; a failed pass
// is skipped. Each text it shows goes to `local_preview_text` too, but only while its hand-over is
// still awaited, so a preview that was given up never writes over a later one. After the chunks
// end: one last pass, the text stored, an `is_final` event (always, also when empty or unchanged),
// then the text on `final_text_tx`.
void run_streaming_preview(App& app, PreviewDecoder decode,
                           std::shared_ptr<Receiver<AudioChunk>> chunks,
                           Sender<std::string> final_text_tx);

// Starts the preview on a thread of its own; the thread is not joined and ends by itself once
// its chunks have ended. Throws std::system_error when no thread can be made.
void spawn_streaming_preview(App& app, PreviewDecoder decode,
                             std::shared_ptr<Receiver<AudioChunk>> chunks,
                             Sender<std::string> final_text_tx);

// ---- pieces exposed for tests ----

// Preview threads that have not yet ended.
std::size_t preview_threads_running();

}  // namespace zonvo
