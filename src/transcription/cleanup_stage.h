#pragma once
// Turning a dictation's raw text into the cleaned text: the language model when it may be asked,
// the rules otherwise (and when the model fails), and spoken file references rewritten for the AI
// chat panels of code editors.
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/app_context.h"
#include "core/modes.h"

namespace zonvo {

struct CleanupRequest {
    std::string_view raw_text;
    TranscriptionMode mode = TranscriptionMode::CloudGroq;  // effective, after privacy mode
    bool cleanup_enabled = true;                            // effective `llm_processing`
    std::string_view groq_key;
    AppContext context;
};

// Never fails: every failure inside ends in the rule-based text.
std::string clean_up_transcript(App& app, const CleanupRequest& request);

// The personal-dictionary and snippet-trigger sections of the prompt, read from the database;
// a section that cannot be read is left out.
std::string build_prompt_extras(App& app);

// The prompt for the language model: the code-aware one when the editor and the file's language
// are known, the general one otherwise.
std::string build_language_model_prompt(std::string_view raw_text, const AppContext& context,
                                        std::string_view extras);

}  // namespace zonvo
