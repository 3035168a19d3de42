/*
 * Picks how a transcript is cleaned: left as it is, by local rules, or by the language model with
 * a prompt built here. The model is asked only in CloudGroq mode with a key; if that request
 * fails, the rules take over. The prompt's extras come from the stored dictionary and snippets,
 * loaded again for each model request.
 */
#include "transcription/cleanup_stage.h"

#include <vector>

#include "store/dictionary.h"
#include "store/snippets.h"
#include "text/file_references.h"
#include "text/local_cleanup.h"
#include "text/prompts.h"
#include "transcription/cleanup_prompt.h"
#include "transcription/llm_request.h"

namespace zonvo {

namespace {

std::string with_file_references(std::string text, bool chat_panel) {
    return chat_panel ? format_file_references(text) : text;
}

}  // namespace

// The lists hold views into the strings of `dictionary` and `snippets`, so both must stay alive
// until format_prompt_extras has copied them, and the loops must iterate by reference.
std::string build_prompt_extras(App& app) {
    std::vector<DictionaryWord> words;
    auto dictionary = load_dictionary(app);
    if (dictionary) {
        for (const auto& entry : *dictionary) {
            words.push_back({entry.word, entry.pronunciation
                                             ? std::optional<std::string_view>(*entry.pronunciation)
                                             : std::nullopt});
        }
    }
    std::vector<std::string_view> triggers;
    auto snippets = load_snippets(app);
    if (snippets) {
        for (const auto& snippet : *snippets) triggers.push_back(snippet.trigger);
    }
    return format_prompt_extras(words, triggers);
}

std::string build_language_model_prompt(std::string_view raw_text, const AppContext& context,
                                        std::string_view extras) {
    // The code prompt needs both facts; an editor with an unknown language gets the general prompt
    // and its category block.
    if (context.ide_type != IdeType::None && context.language != Language::Unknown) {
        return build_code_cleanup_prompt(raw_text, context.language, extras, context.is_chat_panel);
    }
    return build_cleanup_prompt(raw_text, context.category, extras);
}

std::string clean_up_transcript(App& app, const CleanupRequest& request) {
    const bool chat_panel = request.context.is_chat_panel;
    // Empty text returns here too, so the model is not asked to clean nothing.
    if (!request.cleanup_enabled || request.raw_text.empty()) {
        return with_file_references(std::string(request.raw_text), chat_panel);
    }
    if (request.mode == TranscriptionMode::CloudGroq && !request.groq_key.empty()) {
        const std::string prompt = build_language_model_prompt(request.raw_text, request.context,
                                                               build_prompt_extras(app));
        auto reply = llm_cleanup_request(prompt, request.groq_key);
        // A failed model pass still leaves the user a usable dictation.
        if (!reply) return local_cleanup(request.raw_text);
        return with_file_references(std::move(*reply), chat_panel);
    }
    return with_file_references(local_cleanup(request.raw_text), chat_panel);
}

}  // namespace zonvo
