/*
 * Turns the final text of a streaming recording into a reply without calling a transcription
 * engine or the language model. A plain voice command ends the work early; other text passes
 * through optional local clean-up and formatting, then history, then snippets. It shares
 * format_for_insertion and record_history with the pipeline.
 */
#include "transcription/streaming_finish.h"

#include <optional>
#include <utility>
#include <vector>

#include "store/snippet_expansion.h"
#include "text/app_classification.h"
#include "text/app_names.h"
#include "text/custom_command_queries.h"
#include "text/local_cleanup.h"
#include "text/voice_commands.h"
#include "transcription/pipeline.h"

namespace zonvo {

TranscriptionResult finish_streaming_dictation(App& app, std::string final_text,
                                               std::uint64_t duration_ms) {
    AppState& state = app.state();
    TranscriptionResult r;
    r.duration_ms = duration_ms;
    r.context = classify_active_app(app);

    const bool cleanup_enabled = state.llm_processing.get();
    const bool commands_enabled = state.command_mode.get();
    const bool formatting_enabled = state.smart_formatting.get();
    const bool privacy = state.privacy_mode.get();

    // The reply still carries the duration and the application's category.
    if (final_text.empty()) return r;
    r.raw_text = final_text;

    if (commands_enabled) {
        // Custom commands that cannot be read leave only the built-in ones.
        auto custom = load_enabled_custom_commands(app).value_or(std::vector<CustomCommand>{});
        VoiceCommandResult detected = detect_voice_command(app, final_text, custom);
        // An AI action would need the language model, which a streaming stop never asks: the
        // words are kept as dictation instead.
        if (detected.is_command && !detected.ai_action) {
            r.text = "[Command: " + detected.command_name.value_or("Unknown") + "]";
            r.success = true;
            r.was_command = true;
            r.command_name = std::move(detected.command_name);
            // Returns before the history step, so a command leaves no row there.
            return r;
        }
    }

    // `final_text` is left untouched, because the history row needs the words as they were heard.
    std::string text = cleanup_enabled ? local_cleanup(final_text) : final_text;
    if (formatting_enabled) text = format_for_insertion(text, r.context);

    if (!privacy) {
        record_history(app, HistoryEntry{std::nullopt, final_text, text,
                                         std::string(app_category_history_name(r.context)),
                                         history_duration_ms(duration_ms), std::nullopt});
    }

    // Expanded last, so a snippet's own text is not reformatted and the history row keeps the
    // unexpanded wording.
    r.text = expand_snippets(app, text).text;
    r.success = true;
    r.should_inject = true;
    return r;
}

}  // namespace zonvo
