/*
 * Runs validate_custom_command over a table of commands, one row each, and compares the one error
 * it reports with the expected text. A row without an error must be accepted. After the call the
 * phrase and the language are compared with a copy taken before it, since the check must leave its
 * argument as it was.
 */
#include <gtest/gtest.h>

#include "store/custom_commands.h"

namespace zonvo {
namespace {

// Begins with the quote that closes the refused value, which the rows put in front of it. The
// value is thus expected as received, blanks included.
const std::string kActionMessage =
    "'. Valid types: translate, makeformal, makecasual, fixgrammar, makeshorter, makelonger, "
    "replyto, summarize, "
    "rewrite, explainthis";
const std::string kLanguageMessage = "'. Use ISO 639-1 codes (e.g., en, es, fr, de).";

// Repeats a whole UTF-8 character, which std::string(n, c) cannot do for characters of more than
// one byte.
std::string repeat(const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

TEST(CustomCommandValidation, ChecksRunInOrderAndTheFirstFailureDecides) {
    // Limits count characters, not bytes: 100 euro signs are 300 bytes and pass. The phrase is
    // measured without its outer blanks, so 2 + 100 + 2 passes, while a description of 501 blanks
    // is refused. Action names ignore case and underscores but not blanks; a language ignores case
    // and outer blanks, and a blank one is accepted.
    struct Case {
        const char* name;
        std::string phrase;
        std::string action;
        std::optional<std::string> language;
        std::optional<std::string> description;
        std::string error;  // empty: valid
    } cases[] = {
        {"valid", "tidy up", "fixgrammar", std::nullopt, std::nullopt, ""},
        {"blank phrase", "   ", "translate", std::nullopt, std::nullopt,
         "Trigger phrase cannot be empty"},
        {"empty phrase before a bad action", "", "nonsense", std::nullopt, std::nullopt,
         "Trigger phrase cannot be empty"},
        {"unicode blanks are trimmed", "\u00a0\u2003", "translate", std::nullopt, std::nullopt,
         "Trigger phrase cannot be empty"},
        {"100 letters with blanks around", "  " + std::string(100, 'a') + "  ", "rewrite",
         std::nullopt, std::nullopt, ""},
        {"101 letters", std::string(101, 'a'), "rewrite", std::nullopt, std::nullopt,
         "Trigger phrase too long (max 100 characters)"},
        {"100 three-byte characters", repeat("\u20ac", 100), "rewrite", std::nullopt, std::nullopt,
         ""},
        {"action in another case with an underscore", "go", "Make_Formal", std::nullopt,
         std::nullopt, ""},
        {"action alias", "go", "SUMMARY", std::nullopt, std::nullopt, ""},
        {"action with a blank inside", "go", "make formal", std::nullopt, std::nullopt,
         "Invalid action type 'make formal" + kActionMessage},
        {"action with a leading blank", "go", " translate", std::nullopt, std::nullopt,
         "Invalid action type ' translate" + kActionMessage},
        {"language in capitals with blanks", "go", "translate", " EN ", std::nullopt, ""},
        {"language by name", "go", "translate", "english", std::nullopt,
         "Invalid target language 'english" + kLanguageMessage},
        {"language shown as received", "go", "translate", " XX ", std::nullopt,
         "Invalid target language ' XX " + kLanguageMessage},
        {"empty language", "go", "translate", "", std::nullopt, ""},
        {"blank language", "go", "translate", "  ", std::nullopt, ""},
        {"language tested for any action", "go", "summarize", "klingon", std::nullopt,
         "Invalid target language 'klingon" + kLanguageMessage},
        {"last of the thirty codes", "go", "translate", "hr", std::nullopt, ""},
        {"description of 500", "go", "rewrite", std::nullopt, std::string(500, 'd'), ""},
        {"description of 501", "go", "rewrite", std::nullopt, std::string(501, 'd'),
         "Description too long (max 500 characters)"},
        {"blank description counts its blanks", "go", "rewrite", std::nullopt,
         std::string(501, ' '), "Description too long (max 500 characters)"},
        {"description of 500 two-byte characters", "go", "rewrite", std::nullopt,
         repeat("\u00e9", 500), ""},
    };
    for (const auto& c : cases) {
        // Filled by position, so the order of values has to follow the members of CustomCommand.
        CustomCommand command{std::nullopt,  c.phrase, c.action,    c.language,
                              c.description, true,     std::nullopt};
        // Rows such as " EN " would expose a check that wrote the trimmed form back.
        const CustomCommand before = command;
        auto result = validate_custom_command(command);
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value())
                << c.name << ": " << (result ? "" : result.error().text);
        } else {
            ASSERT_FALSE(result.has_value()) << c.name;
            // The refusal is wrapped as an invalid parameter, so the table holds only the part
            // after that prefix.
            EXPECT_EQ(result.error().text, "Invalid parameter name: " + c.error) << c.name;
        }
        EXPECT_EQ(command.trigger_phrase, before.trigger_phrase) << c.name;
        EXPECT_EQ(command.target_language, before.target_language) << c.name;
    }
}

}  // namespace
}  // namespace zonvo
