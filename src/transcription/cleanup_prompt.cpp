/*
 * Assembles the general clean-up prompt for the language model and the optional sections that go
 * into it. A prompt is the fixed instructions, a block for the application category, the extras, a
 * context line, the transcript and a closing cue, in that order. The pieces are joined without
 * separators, so each brings its own line feeds and a changed piece must keep them.
 */
#include "transcription/cleanup_prompt.h"

namespace zonvo {

// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise be private to this file. Its closing line feed and the one that opens a category
// block together make a blank line.
const std::string_view kCleanupInstructions =
    "Clean speech-to-text transcription. Tasks:\n"
    "1. Remove fillers: um, uh, like, you know, basically, actually, I mean, kind of, sort of\n"
    "2. Keep only corrections: \"John, I mean James\" \xE2\x86\x92 \"James\"\n"
    "3. Remove repetitions: \"I I think\" \xE2\x86\x92 \"I think\"\n"
    "4. Fix grammar/punctuation, preserve meaning\n"
    "\n"
    "Rules: NEVER add content. NEVER change meaning. Return ONLY cleaned text.\n";

namespace {

// The category blocks open with a line feed and end without one, since the extras or the context
// line that follow start with their own. Their headings repeat the wording of
// cleanup_category_label, so the prompt names the category the same way twice.
constexpr std::string_view kEmailBlock =
    "\nAdditional instructions for email:"
    "\n- Use professional tone with proper punctuation"
    "\n- Format greetings and closings appropriately if present"
    "\n- Spell out numbers under 10"
    "\n- Use full sentences";

constexpr std::string_view kChatBlock =
    "\nAdditional instructions for chat/messaging:"
    "\n- Keep it natural and conversational"
    "\n- Contractions are preferred (don't, won't, can't)"
    "\n- Shorter sentences are acceptable"
    "\n- Less formal punctuation is OK"
    "\n- Can use lowercase for casual feel"
    "\n- IMPORTANT: Omit trailing periods for short, casual messages (e.g., \"sounds good\" not "
    "\"sounds good.\")"
    "\n- Only add periods for longer, multi-sentence responses";

constexpr std::string_view kCodeBlock =
    "\nAdditional instructions for code/development:"
    "\n- NEVER modify anything that looks like code, variable names, or technical syntax"
    "\n- Preserve exact spelling of function names, libraries, APIs"
    "\n- Keep acronyms in their technical form (API, SQL, HTTP)"
    "\n- Recognize common programming phrases";

constexpr std::string_view kNotesBlock =
    "\nAdditional instructions for notes:"
    "\n- Support bullet points and lists"
    "\n- Can be more fragmented/abbreviated"
    "\n- Headers when appropriate";

constexpr std::string_view kAiChatBlock =
    "\nAdditional instructions for AI chat:"
    "\n- Keep instructions clear and direct"
    "\n- Preserve technical terms exactly"
    "\n- Maintain prompt structure if present"
    "\n- Omit trailing periods for short prompts/responses"
    "\n- Preserve question marks for questions";

}  // namespace

// The return after the switch covers values outside the enum, which get the General label.
std::string_view cleanup_category_label(AppCategory category) {
    switch (category) {
        case AppCategory::Email:
            return "email";
        case AppCategory::Chat:
            return "chat/messaging";
        case AppCategory::Code:
            return "code/development";
        case AppCategory::Notes:
            return "notes";
        case AppCategory::AIChat:
            return "AI chat";
        case AppCategory::General:
            return "general";
    }
    return "general";
}

std::string_view cleanup_category_block(AppCategory category) {
    switch (category) {
        case AppCategory::Email:
            return kEmailBlock;
        case AppCategory::Chat:
            return kChatBlock;
        case AppCategory::Code:
            return kCodeBlock;
        case AppCategory::Notes:
            return kNotesBlock;
        case AppCategory::AIChat:
            return kAiChatBlock;
        case AppCategory::General:
            return {};
    }
    return {};
}

std::string build_cleanup_prompt(std::string_view raw_text, AppCategory category,
                                 std::string_view extras) {
    std::string prompt;
    // Reserving only avoids reallocation: 512 is room for the block, the label and the fixed
    // words, and a longer prompt still grows as needed.
    prompt.reserve(kCleanupInstructions.size() + 512 + extras.size() + raw_text.size());
    prompt += kCleanupInstructions;
    prompt += cleanup_category_block(category);
    prompt += extras;
    prompt += "\n\nContext: ";
    prompt += cleanup_category_label(category);
    prompt += "\nInput: ";
    prompt += raw_text;
    prompt += "\n\nOutput:";
    return prompt;
}

// The word "kubectl" with the pronunciation "cube control" gives the line "- kubectl (pronounced:
// cube control)", and the triggers sig and addr give "sig", "addr" on one line. With both lists
// empty the result is empty.
std::string format_prompt_extras(std::span<const DictionaryWord> words,
                                 std::span<const std::string_view> triggers) {
    std::string out;
    if (!words.empty()) {
        out +=
            "\n\n## Personal Dictionary\n"
            "The user has the following custom words/terms that should be recognized and preserved "
            "exactly:\n";
        bool first = true;
        for (const auto& w : words) {
            // The line feed goes before each item but the first, so the list ends without one and
            // the section adds its own.
            out += first ? "- " : "\n- ";
            first = false;
            out += w.word;
            // A missing pronunciation and an empty one are treated alike.
            if (w.pronunciation && !w.pronunciation->empty()) {
                out += " (pronounced: ";
                out += *w.pronunciation;
                out += ')';
            }
        }
        out += '\n';
    }
    if (!triggers.empty()) {
        out +=
            "\n\n## Snippet Triggers\n"
            "The user has voice snippets. Preserve these trigger phrases exactly when detected:\n";
        bool first = true;
        for (auto trigger : triggers) {
            if (!first) out += ", ";
            first = false;
            out += '"';
            out += trigger;
            out += '"';
        }
        out += '\n';
    }
    return out;
}

}  // namespace zonvo
