/*
 * Checks the text that goes to the cleanup model, byte for byte. A prompt is put together in one
 * fixed order: shared instructions, the block for the app category, optional extras, a context
 * label, the dictated input and a closing "Output:" line. The extras come ready-made from a
 * separate formatter, so the pieces meet only through the newlines at their edges, and those
 * newlines are part of what is compared. A change to the wording or to a line break has to be made
 * both in the code and here.
 */
#include "transcription/cleanup_prompt.h"

#include <gtest/gtest.h>

namespace zonvo {
namespace {

// Sizes count bytes, not characters: each of the two arrows in the instructions takes three bytes
// in UTF-8, which is how the total reaches 360.
TEST(CleanupPrompt, FixedTextsHaveTheirExactSizes) {
    EXPECT_EQ(kCleanupInstructions.size(), 360u);
    const std::vector<std::pair<AppCategory, std::size_t>> blocks = {
        {AppCategory::Email, 190}, {AppCategory::Chat, 394},   {AppCategory::Code, 285},
        {AppCategory::Notes, 133}, {AppCategory::AIChat, 240}, {AppCategory::General, 0},
    };
    for (auto [category, size] : blocks) {
        std::string_view block = cleanup_category_block(category);
        EXPECT_EQ(block.size(), size) << static_cast<int>(category);
        // General has an empty block, and front() or back() on an empty view is undefined, so the
        // edge checks are skipped for it. The other blocks open with a newline but do not end with
        // one, because the builder adds the break before "Context:".
        if (size > 0) {
            EXPECT_EQ(block.front(), '\n');
            EXPECT_NE(block.back(), '\n');
        }
    }
}

// The whole prompt for each category, as the model receives it.
TEST(CleanupPrompt, GoldenForEachCategory) {
    // Written out again rather than taken from kCleanupInstructions, so that an edit to the
    // constant shows up as a failure here.
    const std::string instructions =
        "Clean speech-to-text transcription. Tasks:\n"
        "1. Remove fillers: um, uh, like, you know, basically, actually, I mean, kind of, sort of\n"
        "2. Keep only corrections: \"John, I mean James\" \u2192 \"James\"\n"
        "3. Remove repetitions: \"I I think\" \u2192 \"I think\"\n"
        "4. Fix grammar/punctuation, preserve meaning\n"
        "\n"
        "Rules: NEVER add content. NEVER change meaning. Return ONLY cleaned text.\n";
    // The extras open with their own blank line and end in a newline, so with the following
    // "\n\nContext:" two empty lines stand before the context.
    const std::string extras =
        "\n\n## Snippet Triggers\nThe user has voice snippets. Preserve these trigger "
        "phrases exactly when detected:\n\"brb\"\n";
    // The input keeps its "um" and the doubled "I": the builder passes the words on unchanged and
    // leaves the cleaning to the model.
    const std::string tail = "\nInput: um so I I think it works\n\nOutput:";
    const std::vector<std::tuple<AppCategory, std::string, std::string>> cases = {
        {AppCategory::Email,
         "\nAdditional instructions for email:\n- Use professional tone with proper punctuation\n- "
         "Format greetings "
         "and closings appropriately if present\n- Spell out numbers under 10\n- Use full "
         "sentences",
         "email"},
        {AppCategory::Chat,
         "\nAdditional instructions for chat/messaging:\n- Keep it natural and conversational\n- "
         "Contractions are "
         "preferred (don't, won't, can't)\n- Shorter sentences are acceptable\n- Less formal "
         "punctuation is OK\n- Can "
         "use lowercase for casual feel\n- IMPORTANT: Omit trailing periods for short, casual "
         "messages (e.g., \"sounds "
         "good\" not \"sounds good.\")\n- Only add periods for longer, multi-sentence responses",
         "chat/messaging"},
        {AppCategory::Code,
         "\nAdditional instructions for code/development:\n- NEVER modify anything that looks like "
         "code, variable "
         "names, or technical syntax\n- Preserve exact spelling of function names, libraries, "
         "APIs\n- Keep acronyms in "
         "their technical form (API, SQL, HTTP)\n- Recognize common programming phrases",
         "code/development"},
        {AppCategory::Notes,
         "\nAdditional instructions for notes:\n- Support bullet points and lists\n- Can be more "
         "fragmented/abbreviated\n- Headers when appropriate",
         "notes"},
        {AppCategory::AIChat,
         "\nAdditional instructions for AI chat:\n- Keep instructions clear and direct\n- Preserve "
         "technical terms "
         "exactly\n- Maintain prompt structure if present\n- Omit trailing periods for short "
         "prompts/responses\n- "
         "Preserve question marks for questions",
         "AI chat"},
        {AppCategory::General, "", "general"},
    };
    for (const auto& [category, block, label] : cases) {
        EXPECT_EQ(build_cleanup_prompt("um so I I think it works", category, extras),
                  instructions + block + extras + "\n\nContext: " + label + tail)
            << label;
    }
    // Empty extras leave no gap of their own: the category block is followed directly by
    // "\n\nContext:".
    EXPECT_EQ(build_cleanup_prompt("x", AppCategory::Notes, ""),
              instructions + std::string(cleanup_category_block(AppCategory::Notes)) +
                  "\n\nContext: notes\nInput: x\n\nOutput:");
}

TEST(CleanupPrompt, ExtrasListWordsAndTriggers) {
    // The second member is an optional pronunciation. A missing one and an empty one both give the
    // bare word, so "Zonvo" gets no empty "(pronounced: )".
    const std::vector<DictionaryWord> words = {
        {"Kubernetes", std::nullopt}, {"Nguyen", "win"}, {"Zonvo", ""}};
    const std::vector<std::string_view> triggers = {"addr", "brb"};
    const std::string dictionary =
        "\n\n## Personal Dictionary\nThe user has the following custom words/terms that should be "
        "recognized and "
        "preserved exactly:\n- Kubernetes\n- Nguyen (pronounced: win)\n- Zonvo\n";
    const std::string snippets =
        "\n\n## Snippet Triggers\nThe user has voice snippets. Preserve these trigger phrases "
        "exactly when "
        "detected:\n\"addr\", \"brb\"\n";
    // The dictionary comes before the snippets, and an empty list drops its whole section, heading
    // included. With both lists empty the result is an empty string, which the builder accepts as
    // no extras.
    EXPECT_EQ(format_prompt_extras(words, triggers), dictionary + snippets);
    EXPECT_EQ(format_prompt_extras(words, {}), dictionary);
    EXPECT_EQ(format_prompt_extras({}, triggers), snippets);
    EXPECT_EQ(format_prompt_extras({}, {}), "");
}

}  // namespace
}  // namespace zonvo
