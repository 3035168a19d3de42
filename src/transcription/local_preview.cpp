#include "transcription/local_preview.h"

#include <atomic>
#include <optional>
#include <thread>
#include <utility>

#include "core/thread_name.h"
#include "transcription/local_engine.h"
#include "transcription/streaming_transcript.h"

namespace zonvo {

namespace {

std::atomic<std::size_t> g_running{0};

// The thread writes only while its stop may still read the text; once the stop has let go of
// the hand-over (under this same lock), a late pass leaves the slot alone.
void store_preview_text(App& app, const Sender<std::string>& final_text_tx,
                        const std::string& text) {
    auto slot = app.state().local_preview_text.lock();
    if (!final_text_tx.is_closed()) *slot = text;
}

}  // namespace

PreviewDecoder engine_preview_decoder(std::shared_ptr<WhisperContext> context) {
    return [context = std::move(context)](const std::vector<float>& samples) {
        return transcribe_samples(context, samples);
    };
}

void run_streaming_preview(App& app, PreviewDecoder decode,
                           std::shared_ptr<Receiver<AudioChunk>> chunks,
                           Sender<std::string> final_text_tx) {
    std::vector<float> buffer;
    std::size_t new_samples = 0;
    std::string last_result;   // the last non-empty text a pass gave
    std::string last_emitted;  // the text of the last event

    while (std::optional<AudioChunk> chunk = chunks->recv()) {
        buffer.insert(buffer.end(), chunk->begin(), chunk->end());
        new_samples += chunk->size();
        if (buffer.size() < kPreviewFirstPassSamples || new_samples < kPreviewPassSpacing) continue;
        new_samples = 0;

        TranscriptOutcome text = decode(buffer);
        if (!text) continue;  // the next pass comes after the next 1.5 s
        if (!text->empty()) last_result = std::move(*text);
        // A pass that heard nothing keeps what was shown before.
        if (last_result.empty() || last_result == last_emitted) continue;
        store_preview_text(app, final_text_tx, last_result);
        (void)emit_streaming_transcript(app, StreamingTranscriptPayload{last_result, false});
        last_emitted = last_result;
    }

    std::string final_text = last_result;
    if (!buffer.empty()) {
        TranscriptOutcome text = decode(buffer);
        if (!text) {
            final_text = last_emitted;
        } else if (!text->empty()) {
            final_text = std::move(*text);
        }
    }
    store_preview_text(app, final_text_tx, final_text);
    (void)emit_streaming_transcript(app, StreamingTranscriptPayload{final_text, true});
    (void)final_text_tx.send(std::move(final_text));
}

void spawn_streaming_preview(App& app, PreviewDecoder decode,
                             std::shared_ptr<Receiver<AudioChunk>> chunks,
                             Sender<std::string> final_text_tx) {
    ++g_running;
    try {
        std::thread([&app, decode = std::move(decode), chunks = std::move(chunks),
                     tx = std::move(final_text_tx)]() mutable {
            set_thread_name("local-preview");
            // The model and the chunk channel go with the call's arguments, before the count.
            run_streaming_preview(app, std::move(decode), std::move(chunks), std::move(tx));
            give_back_decoding_memory();
            --g_running;
        }).detach();
    } catch (...) {
        --g_running;
        throw;
    }
}

std::size_t preview_threads_running() {
    return g_running.load();
}

}  // namespace zonvo
