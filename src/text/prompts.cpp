/*
 * Builds prompts by joining fixed English wording around the caller's text, which goes in
 * unchanged. Voice commands take a before/after pair from a table indexed by the action, except
 * translation, whose wording contains the target language. The code clean-up prompt is put
 * together line by line from a symbol table, a hint for the programming language and the caller's
 * extra instructions. Both kinds end with a label such as "Reply:" or "Output:", so that the
 * model's answer follows straight on.
 */
#include "text/prompts.h"

#include <array>

#include "text/app_names.h"

namespace zonvo {

// Starts with a line break because the clean-up prompt appends it right after "2. Convert spoken
// code: ". Each literal but the last ends in a blank, which keeps the pairs on either side of a
// join apart.
const std::string_view kSpokenSymbolTable =
    "\nSpoken→Symbol: equals→== not equals→!= greater than→> less than→< and→&& or→|| not→! arrow→=> "
    "return arrow→-> scope→:: open paren→( close paren→) open bracket→[ close bracket→] open brace→{ "
    "close brace→} semicolon→; colon→: comma→, dot→. underscore→_ plus→+ minus/dash→- times→* divide→/ "
    "mod→% pipe→| ampersand→& at→@ hash→# dollar→$ backtick→` backslash→\\";

namespace {

// A prompt is before + text + after, with nothing added between them, so the line breaks around
// the text must be part of the pieces themselves.
struct PromptPieces {
    std::string_view before;
    std::string_view after;
};

// Indexed by AiActionType; Translate is built on its own.
constexpr std::array<PromptPieces, 10> kPieces = {{
    {"", ""},
    {"Rewrite the following text in a formal, professional tone. Maintain the original meaning but use "
     "appropriate business language.\nReturn ONLY the formal version, no explanations.\n\nOriginal text:\n",
     "\n\nFormal version:"},
    {"Rewrite the following text in a casual, friendly tone. Make it sound natural and conversational.\nReturn "
     "ONLY the casual version, no explanations.\n\nOriginal text:\n",
     "\n\nCasual version:"},
    {"Fix any grammar, spelling, and punctuation errors in the following text. Keep the original meaning and "
     "style.\nReturn ONLY the corrected text, no explanations.\n\nOriginal text:\n",
     "\n\nCorrected text:"},
    {"Make the following text more concise while preserving the key message. Remove unnecessary words and "
     "redundancy.\nReturn ONLY the shortened text, no explanations.\n\nOriginal text:\n",
     "\n\nShortened version:"},
    {"Expand the following text with more detail while maintaining the original tone. Add relevant "
     "elaboration.\nReturn ONLY the expanded text, no explanations.\n\nOriginal text:\n",
     "\n\nExpanded version:"},
    {"Write a helpful, appropriate reply to the following message. Match the tone of the original "
     "message.\nReturn ONLY the reply, no explanations or greetings like \"Here's a reply:\".\n\nMessage to reply "
     "to:\n",
     "\n\nReply:"},
    {"Summarize the following text concisely, capturing the key points and main ideas.\nReturn ONLY the summary, "
     "no explanations or prefixes like \"Summary:\".\n\nText to summarize:\n",
     "\n\nSummary:"},
    {"Rewrite the following text in a different way while preserving the original meaning. Make it clear and "
     "well-structured.\nReturn ONLY the rewritten text, no explanations.\n\nOriginal text:\n",
     "\n\nRewritten version:"},
    {"Explain the following text in simple, clear terms. Break down any complex concepts.\nReturn ONLY the "
     "explanation, no prefixes like \"Explanation:\".\n\nText to explain:\n",
     "\n\nExplanation:"},
}};

// Gives the text of task 3 in the clean-up prompt. TypeScript and JavaScript share one hint, and a
// language without a case of its own gets the general advice, so the numbered task is never left
// blank.
std::string_view language_hint(Language language) {
    switch (language) {
        case Language::Rust:
            return "Rust: let mutable→let mut, vector→Vec<>, option→Option<>, result→Result<>, public function→pub "
                   "fn, derive debug→#[derive(Debug)], question mark→?";
        case Language::TypeScript:
        case Language::JavaScript:
            return "TS/JS: async function→async ()=>, interface→interface, type alias→type, export default→export "
                   "default, import from→import{}from, optional→?, non null→!";
        case Language::Python:
            return "Python: def/define function→def, self dot→self., none→None, true→True, false→False, "
                   "init→__init__, f string→f\"\", list comprehension→[x for x in...]";
        case Language::Go:
            return "Go: func→func, struct→struct, interface→interface, nil→nil, go routine→go func(), "
                   "defer→defer, channel→chan, make→make()";
        default:
            return "Preserve technical terms, proper casing, convert spoken operators to symbols";
    }
}

}  // namespace

std::string build_ai_command_prompt(AiActionType type, std::string_view text,
                                    const std::optional<std::string>& target_language) {
    std::string prompt;
    // Handled before the table lookup because the language name falls inside the opening sentence,
    // where a fixed before/after pair has no room for it: with "French" it reads "Translate the
    // following text to French. Return ONLY the translation...".
    if (type == AiActionType::Translate) {
        prompt = "Translate the following text to ";
        // English stands in only when no language was passed; a value that is present is used as
        // it is.
        prompt += target_language ? *target_language : std::string("English");
        prompt += ". Return ONLY the translation, no explanations.\n\nText to translate:\n";
        prompt += text;
        prompt += "\n\nTranslation:";
        return prompt;
    }
    // The index is not range-checked: the rows must stay in the order of the enum's values, and a
    // new action needs its own row here. The first row is empty and would give back the bare text
    // as the prompt.
    const auto& pieces = kPieces[static_cast<std::size_t>(type)];
    // The exact final size, so the three appends below need no further allocation.
    prompt.reserve(pieces.before.size() + text.size() + pieces.after.size());
    prompt += pieces.before;
    prompt += text;
    prompt += pieces.after;
    return prompt;
}

// Puts the standing tasks and rules first, then the caller's instructions, and the language and
// the dictated text last, next to the "Output:" label that the model continues from.
std::string build_code_cleanup_prompt(std::string_view text, Language language,
                                      std::string_view extra_instructions, bool is_chat_panel) {
    const std::string_view name = language_display_name(language);
    std::string prompt;
    prompt += "Code-aware speech cleanup for ";
    prompt += name;
    prompt += ". Tasks:\n1. Remove fillers (um, uh, like, basically), keep only corrections, fix repetitions\n"
              "2. Convert spoken code: ";
    prompt += kSpokenSymbolTable;
    prompt += "\n3. ";
    prompt += language_hint(language);
    prompt += "\n4. Preserve identifiers, technical terms, proper casing\n\n"
              "Rules: NEVER add code. NEVER guess implementation. Return ONLY cleaned text.";
    // Added only for chat panels, where a reference such as "@main.rs" has to come through the
    // clean-up letter for letter.
    if (is_chat_panel) prompt += "\nAI chat panel: preserve @filename references exactly.";
    // This line break is added even when extra_instructions is empty; the prompt then just has one
    // more blank line before "Language:".
    prompt += "\n";
    prompt += extra_instructions;
    prompt += "\n\nLanguage: ";
    prompt += name;
    prompt += "\nInput: ";
    prompt += text;
    prompt += "\n\nOutput:";
    return prompt;
}

}  // namespace zonvo
