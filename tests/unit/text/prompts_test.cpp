/*
 * Compares the prompts sent to a language model with their full expected text, so that a changed
 * blank, line break or word shows up as a failure. The first half covers the prompts for AI
 * actions, which are fixed templates around the user's text. The second half covers the code
 * cleanup prompt, whose expected value is assembled by code_prompt from the symbol table, a hint
 * for the language, an optional chat line and optional extra text. Any deliberate change of
 * wording has to be made here as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/prompts.h"

namespace zonvo {
namespace {

// One row for build_ai_command_prompt. The target is optional because a missing language and an
// empty one give different prompts.
struct AiCase {
    AiActionType type;
    std::optional<std::string> target;
    const char* text;
    const char* expected;
};

TEST(AiCommandPrompt, GoldenTexts) {
    // A missing target falls back to English, but an empty string is inserted as it is and yields
    // "text to . Return". The MakeFormal row passes "german" to show that the target has no effect
    // on that prompt. The Summarize row keeps the blanks around "  text  ", so the user's text is
    // embedded without trimming.
    const std::vector<AiCase> cases = {
        {AiActionType::Translate, std::nullopt, "hola",
         "Translate the following text to English. Return ONLY the translation, no explanations.\n\nText to "
         "translate:\nhola\n\nTranslation:"},
        {AiActionType::Translate, "french", "hello",
         "Translate the following text to french. Return ONLY the translation, no explanations.\n\nText to "
         "translate:\nhello\n\nTranslation:"},
        {AiActionType::Translate, "", "hello",
         "Translate the following text to . Return ONLY the translation, no explanations.\n\nText to "
         "translate:\nhello\n\nTranslation:"},
        {AiActionType::MakeFormal, "german", "hi there",
         "Rewrite the following text in a formal, professional tone. Maintain the original meaning but use "
         "appropriate business language.\nReturn ONLY the formal version, no explanations.\n\nOriginal text:\nhi "
         "there\n\nFormal version:"},
        {AiActionType::MakeCasual, std::nullopt, "Dear Sir",
         "Rewrite the following text in a casual, friendly tone. Make it sound natural and conversational.\nReturn "
         "ONLY the casual version, no explanations.\n\nOriginal text:\nDear Sir\n\nCasual version:"},
        {AiActionType::FixGrammar, std::nullopt, "me go",
         "Fix any grammar, spelling, and punctuation errors in the following text. Keep the original meaning and "
         "style.\nReturn ONLY the corrected text, no explanations.\n\nOriginal text:\nme go\n\nCorrected text:"},
        {AiActionType::MakeShorter, std::nullopt, "long",
         "Make the following text more concise while preserving the key message. Remove unnecessary words and "
         "redundancy.\nReturn ONLY the shortened text, no explanations.\n\nOriginal text:\nlong\n\nShortened "
         "version:"},
        {AiActionType::MakeLonger, std::nullopt, "short",
         "Expand the following text with more detail while maintaining the original tone. Add relevant "
         "elaboration.\nReturn ONLY the expanded text, no explanations.\n\nOriginal text:\nshort\n\nExpanded "
         "version:"},
        {AiActionType::ReplyTo, std::nullopt, "Lunch?",
         "Write a helpful, appropriate reply to the following message. Match the tone of the original "
         "message.\nReturn ONLY the reply, no explanations or greetings like \"Here's a reply:\".\n\nMessage to "
         "reply to:\nLunch?\n\nReply:"},
        {AiActionType::Summarize, std::nullopt, "  text  ",
         "Summarize the following text concisely, capturing the key points and main ideas.\nReturn ONLY the "
         "summary, no explanations or prefixes like \"Summary:\".\n\nText to summarize:\n  text  \n\nSummary:"},
        {AiActionType::Rewrite, std::nullopt, "x",
         "Rewrite the following text in a different way while preserving the original meaning. Make it clear and "
         "well-structured.\nReturn ONLY the rewritten text, no explanations.\n\nOriginal text:\nx\n\nRewritten "
         "version:"},
        {AiActionType::ExplainThis, std::nullopt, "E=mc^2",
         "Explain the following text in simple, clear terms. Break down any complex concepts.\nReturn ONLY the "
         "explanation, no prefixes like \"Explanation:\".\n\nText to explain:\nE=mc^2\n\nExplanation:"},
    };
    // The action's number is printed on failure, because the long texts alone make it hard to tell
    // which row broke.
    for (const auto& c : cases) {
        EXPECT_EQ(build_ai_command_prompt(c.type, c.text, c.target), c.expected)
            << static_cast<int>(c.type);
    }
}

const std::string kSymbols =
    "\nSpoken\u2192Symbol: equals\u2192== not equals\u2192!= greater than\u2192> less than\u2192< and\u2192&& "
    "or\u2192|| not\u2192! arrow\u2192=> return arrow\u2192-> scope\u2192:: open paren\u2192( close paren\u2192) "
    "open bracket\u2192[ close bracket\u2192] open brace\u2192{ close brace\u2192} semicolon\u2192; colon\u2192: "
    "comma\u2192, dot\u2192. underscore\u2192_ plus\u2192+ minus/dash\u2192- times\u2192* divide\u2192/ "
    "mod\u2192% pipe\u2192| ampersand\u2192& at\u2192@ hash\u2192# dollar\u2192$ backtick\u2192` "
    "backslash\u2192\\";

// Builds the expected cleanup prompt from its variable parts. The chat part has to bring its own
// leading line break, since it is appended directly to the rules, while extra is placed between
// line breaks that are always present. With chat and extra both empty, "\n" and "\n\n" meet and
// leave three breaks before "Language:". The name is used twice, in the heading and in that line.
std::string code_prompt(const std::string& name, const std::string& hint, const std::string& chat,
                        const std::string& extra, const std::string& input) {
    return "Code-aware speech cleanup for " + name +
           ". Tasks:\n1. Remove fillers (um, uh, like, basically), keep only corrections, fix repetitions\n2. "
           "Convert spoken code: " +
           kSymbols + "\n3. " + hint +
           "\n4. Preserve identifiers, technical terms, proper casing\n\nRules: NEVER add code. NEVER guess "
           "implementation. Return ONLY cleaned text." +
           chat + "\n" + extra + "\n\nLanguage: " + name + "\nInput: " + input + "\n\nOutput:";
}

// The hint expected for languages without one of their own: Java, C#, C++ and the two unknown
// cases.
const std::string kGeneric = "Preserve technical terms, proper casing, convert spoken operators to symbols";
// Begins with a line break because code_prompt puts none between the rules and this text.
const std::string kChat = "\nAI chat panel: preserve @filename references exactly.";

TEST(CodeCleanupPrompt, SymbolTableIsTheFixedText) {
    // The sizes are in bytes, not characters. They catch an edit made in the same way to both
    // copies, which the equality check alone would let through.
    EXPECT_EQ(kSpokenSymbolTable.size(), 425u);
    EXPECT_EQ(std::string(kSpokenSymbolTable), kSymbols);
    EXPECT_EQ(kChat.size(), 54u);
}

TEST(CodeCleanupPrompt, GoldenTexts) {
    // One row for build_code_cleanup_prompt. It keeps expected as a std::string, as the text is
    // put together at run time and a pointer to it would dangle.
    struct Case {
        Language language;
        const char* extra;
        bool chat;
        std::string expected;
    };
    const std::string rust_hint =
        "Rust: let mutable\u2192let mut, vector\u2192Vec<>, option\u2192Option<>, result\u2192Result<>, public "
        "function\u2192pub fn, derive debug\u2192#[derive(Debug)], question mark\u2192?";
    const std::string js_hint =
        "TS/JS: async function\u2192async ()=>, interface\u2192interface, type alias\u2192type, export "
        "default\u2192export default, import from\u2192import{}from, optional\u2192?, non null\u2192!";
    const std::string py_hint =
        "Python: def/define function\u2192def, self dot\u2192self., none\u2192None, true\u2192True, "
        "false\u2192False, init\u2192__init__, f string\u2192f\"\", list comprehension\u2192[x for x in...]";
    const std::string go_hint =
        "Go: func\u2192func, struct\u2192struct, interface\u2192interface, nil\u2192nil, go routine\u2192go "
        "func(), defer\u2192defer, channel\u2192chan, make\u2192make()";
    // TypeScript and JavaScript share a hint but keep their own names. C# and C++ appear under
    // their written names and not the enumerator spelling, and Other is shown as "Unknown" just
    // like Unknown. The TypeScript row has chat and extra together, the C++ row has chat alone, so
    // both ways of joining the parts are covered. The input "let mutable x" comes back unchanged
    // even for Rust: the hint only instructs the model, and the builder converts nothing itself.
    const std::vector<Case> cases = {
        {Language::Rust, "", false, code_prompt("Rust", rust_hint, "", "", "let mutable x")},
        {Language::TypeScript, "Dictionary: Zonvo", true, code_prompt("TypeScript", js_hint, kChat, "Dictionary: Zonvo", "let mutable x")},
        {Language::JavaScript, "", false, code_prompt("JavaScript", js_hint, "", "", "let mutable x")},
        {Language::Python, "", false, code_prompt("Python", py_hint, "", "", "let mutable x")},
        {Language::Go, "", false, code_prompt("Go", go_hint, "", "", "let mutable x")},
        {Language::Java, "", false, code_prompt("Java", kGeneric, "", "", "let mutable x")},
        {Language::CSharp, "", false, code_prompt("C#", kGeneric, "", "", "let mutable x")},
        {Language::Cpp, "", true, code_prompt("C++", kGeneric, kChat, "", "let mutable x")},
        {Language::Other, "", false, code_prompt("Unknown", kGeneric, "", "", "let mutable x")},
        {Language::Unknown, "", false, code_prompt("Unknown", kGeneric, "", "", "let mutable x")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build_code_cleanup_prompt("let mutable x", c.language, c.extra, c.chat), c.expected)
            << static_cast<int>(c.language);
    }
}

// Writes the line breaks out literally instead of going through code_prompt, so a mistake in that
// helper cannot hide a change in the spacing. The empty chat and extra parts leave their breaks
// behind and are not collapsed.
TEST(CodeCleanupPrompt, ThreeLineBreaksWithoutChatOrExtras) {
    auto prompt = build_code_cleanup_prompt("t", Language::Other, "", false);
    EXPECT_NE(prompt.find("Return ONLY cleaned text.\n\n\nLanguage: Unknown\nInput: t\n\nOutput:"), std::string::npos);
    EXPECT_TRUE(prompt.starts_with("Code-aware speech cleanup for Unknown. Tasks:\n"));
}

}  // namespace
}  // namespace zonvo
