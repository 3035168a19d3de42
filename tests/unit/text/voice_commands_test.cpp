/*
 * Covers the way from a spoken phrase to an action. detect_voice_command tries the built-in
 * phrases first, then the user's custom commands, then the AI grammar, and otherwise hands the
 * text back as dictation. Built-in commands press keys through the sender at once; custom and AI
 * matches only return an AiAction for the caller to carry out. The matchers are tested alone
 * first, then the combined order, the key sequences and the JSON form of the result. The recording
 * sender shows exactly which keys went down and up.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fake_desktop.h"
#include "text/voice_commands.h"

namespace zonvo {
namespace {

using testing::RecordingKeySender;
using Event = RecordingKeySender::Event;

TEST(BuiltinCommands, EveryPhraseAndItsCommand) {
    // White space is taken off the ends before the punctuation: "  undo that? " first becomes
    // "undo that?" and then "undo that". A phrase must match as a whole after that.
    const std::vector<std::pair<const char*, BuiltinCommand>> cases = {
        {"cancel", BuiltinCommand::Cancel}, {"cancel that", BuiltinCommand::Cancel},
        {"never mind", BuiltinCommand::Cancel}, {"nevermind", BuiltinCommand::Cancel},
        {"scratch that", BuiltinCommand::Cancel}, {"undo", BuiltinCommand::Undo},
        {"undo that", BuiltinCommand::Undo}, {"redo", BuiltinCommand::Redo}, {"redo that", BuiltinCommand::Redo},
        {"select all", BuiltinCommand::SelectAll}, {"select everything", BuiltinCommand::SelectAll},
        {"copy", BuiltinCommand::Copy}, {"copy that", BuiltinCommand::Copy}, {"copy this", BuiltinCommand::Copy},
        {"cut", BuiltinCommand::Cut}, {"cut that", BuiltinCommand::Cut}, {"cut this", BuiltinCommand::Cut},
        {"paste", BuiltinCommand::Paste}, {"paste it", BuiltinCommand::Paste}, {"paste that", BuiltinCommand::Paste},
        {"delete", BuiltinCommand::Delete}, {"delete that", BuiltinCommand::Delete},
        {"delete this", BuiltinCommand::Delete}, {"backspace", BuiltinCommand::Backspace},
        {"back space", BuiltinCommand::Backspace}, {"enter", BuiltinCommand::Enter},
        {"press enter", BuiltinCommand::Enter}, {"new line", BuiltinCommand::Enter},
        {"newline", BuiltinCommand::Enter}, {"tab", BuiltinCommand::Tab}, {"press tab", BuiltinCommand::Tab},
        {"escape", BuiltinCommand::Escape}, {"press escape", BuiltinCommand::Escape},
        {"save", BuiltinCommand::Save}, {"save file", BuiltinCommand::Save}, {"save this", BuiltinCommand::Save},
        {"new paragraph", BuiltinCommand::NewParagraph}, {"paragraph", BuiltinCommand::NewParagraph},
        // Case, surrounding white space and trailing ASCII punctuation do not matter.
        {"Undo.", BuiltinCommand::Undo}, {"UNDO!!", BuiltinCommand::Undo}, {"  undo that? ", BuiltinCommand::Undo},
        {"\tSelect All...\n", BuiltinCommand::SelectAll}, {"new line~", BuiltinCommand::Enter},
    };
    for (const auto& [phrase, command] : cases) {
        auto matched = match_builtin_command(phrase);
        // Stops the test before the dereference below when a phrase is not recognised.
        ASSERT_TRUE(matched) << phrase;
        EXPECT_EQ(*matched, command) << phrase;
    }
    // "undo !" fails because removing the mark leaves "undo " with a blank that is not trimmed
    // again. The ideographic full stop U+3002 is not ASCII and stays, and the double blank inside
    // "select  all" is not collapsed. "!!!" shrinks to nothing, which matches no command.
    for (const char* phrase : {"please undo", "undo, that", "undo !", "", "   ", "!!!", "undo\u3002", "select  all"}) {
        EXPECT_FALSE(match_builtin_command(phrase)) << phrase;
    }
}

TEST(BuiltinCommands, DisplayNames) {
    const std::vector<std::pair<BuiltinCommand, const char*>> names = {
        {BuiltinCommand::Cancel, "Cancel"}, {BuiltinCommand::SelectAll, "Select All"},
        {BuiltinCommand::Enter, "Enter"}, {BuiltinCommand::NewParagraph, "New Paragraph"},
        {BuiltinCommand::Save, "Save"}, {BuiltinCommand::Backspace, "Backspace"},
    };
    for (const auto& [command, name] : names) EXPECT_EQ(builtin_command_display_name(command), name);
}

// A row where expected is empty means that the text is not an AI command and should pass on as
// dictation.
struct AiCase {
    const char* text;
    std::optional<AiAction> expected;
};

TEST(AiCommands, Grammar) {
    using T = AiActionType;
    // Makes an expected action. By default it has empty text, which is what a phrase naming no
    // text of its own gives, and no language.
    auto a = [](T type, std::string text = {}, std::optional<std::string> language = std::nullopt) {
        return std::optional<AiAction>(AiAction{type, std::move(text), std::move(language)});
    };
    // After "translate to" the language is lowered, but "translate this to" keeps it as spoken and
    // may take several words. "translate to french" with no text after it is no command.
    // "frenchfries" splits into french and fries, as no blank is needed there. For "Old  English
    // x" just one blank is consumed, so the text keeps a leading blank. A final period defeats
    // "Make this formal.", unlike the built-in phrases. Spoken "summarize" means MakeShorter,
    // while "give me a summary" means Summarize.
    const std::vector<AiCase> cases = {
        {"Translate to French bonjour mes amis", a(T::Translate, "bonjour mes amis", "french")},
        {"translate to french", std::nullopt},
        {"translate to Klingon hello there", a(T::Translate, "hello there", "klingon")},
        {"translate to frenchfries", a(T::Translate, "fries", "french")},
        {"translate to Spanish   good morning  ", a(T::Translate, "good morning", "spanish")},
        {"translate to Old  English x", a(T::Translate, " English x", "old")},
        {"translate this to German", a(T::Translate, "", "German")},
        {"translate this to  Brazilian Portuguese", a(T::Translate, "", "Brazilian Portuguese")},
        {"make this formal", a(T::MakeFormal)},
        {"Make it formal", a(T::MakeFormal)},
        {"Make this formal.", std::nullopt},
        {"make formal  hey you", a(T::MakeFormal, "hey you")},
        {"make this casual", a(T::MakeCasual)},
        {"make casual Dear Sir", a(T::MakeCasual, "Dear Sir")},
        {"fix this", a(T::FixGrammar)},
        {"fix grammar", a(T::FixGrammar)},
        {"fix the grammar", a(T::FixGrammar)},
        {"fix grammar me go store", a(T::FixGrammar, "me go store")},
        {"make this shorter", a(T::MakeShorter)},
        {"shorten this", a(T::MakeShorter)},
        {"summarize", a(T::MakeShorter)},
        {"summarize this", a(T::MakeShorter)},
        {"shorten the long story", a(T::MakeShorter, "the long story")},
        {"make this longer", a(T::MakeLonger)},
        {"expand this", a(T::MakeLonger)},
        {"elaborate", a(T::MakeLonger)},
        {"expand on Ideas", a(T::MakeLonger, "on Ideas")},
        {"reply to this", a(T::ReplyTo)},
        {"write a reply", a(T::ReplyTo)},
        {"Reply", a(T::ReplyTo)},
        {"give me a summary", a(T::Summarize)},
        {"sum this up", a(T::Summarize)},
        {"rewrite this", a(T::Rewrite)},
        {"rephrase this", a(T::Rewrite)},
        {"reword this", a(T::Rewrite)},
        {"explain this", a(T::ExplainThis)},
        {"explain", a(T::ExplainThis)},
        {"  What does this mean  ", a(T::ExplainThis)},
        {"explain this please", std::nullopt},
        {"hello world", std::nullopt},
        {"", std::nullopt},
        // The rest keeps the spoken characters, also where lower-casing changes their length.
        {"MA\u212AE FORMAL Straße İst", a(T::MakeFormal, "Straße İst")},
    };
    for (const auto& c : cases) {
        auto parsed = parse_ai_command(c.text);
        // Has to be an ASSERT: once both sides agree on having a value, the two dereferences below
        // are valid. In the last row the Kelvin sign U+212A lowers from three bytes to one, so
        // "make formal" is 13 bytes as spoken but 11 when lowered. Cutting the original at an
        // offset found in the lowered copy would start two bytes too early.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(*parsed, *c.expected) << c.text;
        }
    }
}

TEST(AiActionTypes, KeysAliasesAndNames) {
    // These are stored keys, not speech, so the rules are stricter: case is ignored, but blanks
    // are not trimmed and "make formal" with a blank is unknown. The key "summarize" gives
    // Summarize here, although the same word spoken gives MakeShorter in the grammar above.
    const std::vector<std::pair<const char*, std::optional<AiActionType>>> cases = {
        {"translate", AiActionType::Translate}, {"TRANSLATE", AiActionType::Translate},
        {"makeformal", AiActionType::MakeFormal}, {"make_formal", AiActionType::MakeFormal},
        {"formal", AiActionType::MakeFormal}, {"makecasual", AiActionType::MakeCasual},
        {"casual", AiActionType::MakeCasual}, {"make_casual", AiActionType::MakeCasual},
        {"fixgrammar", AiActionType::FixGrammar}, {"grammar", AiActionType::FixGrammar},
        {"fix_grammar", AiActionType::FixGrammar}, {"makeshorter", AiActionType::MakeShorter},
        {"shorten", AiActionType::MakeShorter}, {"make_shorter", AiActionType::MakeShorter},
        {"makelonger", AiActionType::MakeLonger}, {"expand", AiActionType::MakeLonger},
        {"make_longer", AiActionType::MakeLonger}, {"replyto", AiActionType::ReplyTo},
        {"reply", AiActionType::ReplyTo}, {"reply_to", AiActionType::ReplyTo},
        {"summarize", AiActionType::Summarize}, {"Summary", AiActionType::Summarize},
        {"rewrite", AiActionType::Rewrite}, {"rephrase", AiActionType::Rewrite},
        {"explainthis", AiActionType::ExplainThis}, {"explain", AiActionType::ExplainThis},
        {"explain_this", AiActionType::ExplainThis},
        {"unknown_type", std::nullopt}, {" translate", std::nullopt}, {"", std::nullopt},
        {"make formal", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_ai_action_type(text), expected) << text;

    // Each action has two names that must not be swapped. The first is the identifier that ends up
    // as action_type in the JSON, the second is the label reported as command_name. They differ
    // for MakeShorter, which is shown as "Shorten", and for MakeLonger, shown as "Expand".
    const std::vector<std::tuple<AiActionType, const char*, const char*>> names = {
        {AiActionType::Translate, "Translate", "Translate"}, {AiActionType::MakeFormal, "MakeFormal", "Make Formal"},
        {AiActionType::MakeCasual, "MakeCasual", "Make Casual"}, {AiActionType::FixGrammar, "FixGrammar", "Fix Grammar"},
        {AiActionType::MakeShorter, "MakeShorter", "Shorten"}, {AiActionType::MakeLonger, "MakeLonger", "Expand"},
        {AiActionType::ReplyTo, "ReplyTo", "Reply"}, {AiActionType::Summarize, "Summarize", "Summarize"},
        {AiActionType::Rewrite, "Rewrite", "Rewrite"}, {AiActionType::ExplainThis, "ExplainThis", "Explain"},
    };
    for (const auto& [type, name, display] : names) {
        EXPECT_EQ(ai_action_type_name(type), name);
        EXPECT_EQ(ai_action_display_name(type), display);
    }
}

// Shorthand for the recorded events, where true stands for a press and false for a release.
Event down(Key k) { return {true, k}; }
Event up(Key k) { return {false, k}; }

// Runs each built-in command through the full detection and compares the complete key log, so an
// extra or misplaced event fails as well as a missing one.
TEST(DetectVoiceCommand, BuiltinCommandsSendTheirKeys) {
    const Key ctrl = Key::control();
    const Key ret = Key::of(Key::Kind::Return);
    auto letter = [](char32_t c) { return Key::typing(c); };
    // "cancel" presses nothing and still counts as executed, so an empty key log is no sign of
    // failure. In the Control shortcuts the letter is pressed and released between Control down
    // and Control up. A new paragraph is two complete taps of Return, not one long press.
    const std::vector<std::tuple<const char*, const char*, std::vector<Event>>> cases = {
        {"cancel", "Cancel", {}},
        {"undo", "Undo", {down(ctrl), down(letter('z')), up(letter('z')), up(ctrl)}},
        {"redo", "Redo", {down(ctrl), down(letter('y')), up(letter('y')), up(ctrl)}},
        {"select all", "Select All", {down(ctrl), down(letter('a')), up(letter('a')), up(ctrl)}},
        {"copy", "Copy", {down(ctrl), down(letter('c')), up(letter('c')), up(ctrl)}},
        {"cut", "Cut", {down(ctrl), down(letter('x')), up(letter('x')), up(ctrl)}},
        {"paste", "Paste", {down(ctrl), down(letter('v')), up(letter('v')), up(ctrl)}},
        {"save", "Save", {down(ctrl), down(letter('s')), up(letter('s')), up(ctrl)}},
        {"delete", "Delete", {down(Key::of(Key::Kind::Delete)), up(Key::of(Key::Kind::Delete))}},
        {"back space", "Backspace", {down(Key::of(Key::Kind::Backspace)), up(Key::of(Key::Kind::Backspace))}},
        {"New line.", "Enter", {down(ret), up(ret)}},
        {"tab", "Tab", {down(Key::of(Key::Kind::Tab)), up(Key::of(Key::Kind::Tab))}},
        {"escape", "Escape", {down(Key::of(Key::Kind::Escape)), up(Key::of(Key::Kind::Escape))}},
        {"new paragraph", "New Paragraph", {down(ret), up(ret), down(ret), up(ret)}},
    };
    for (const auto& [text, name, events] : cases) {
        // A fresh sender for each row, since its event list keeps growing over calls.
        RecordingKeySender keys;
        auto r = detect_voice_command(keys, text, {});
        EXPECT_TRUE(r.is_command) << text;
        EXPECT_EQ(r.command_name, name) << text;
        EXPECT_TRUE(r.executed) << text;
        // A recognised command must not also come back as text, or the caller could type the
        // phrase.
        EXPECT_FALSE(r.remaining_text) << text;
        EXPECT_FALSE(r.ai_action) << text;
        EXPECT_EQ(keys.events, events) << text;
    }
}

TEST(DetectVoiceCommand, AFailedKeyStopsTheSequenceAndReleasesControl) {
    // "undo" is four events, Control down, Z down, Z up and Control up, so the loop fails each of
    // them once. At index 1, for example, Control is already down and has to be released although
    // Z never went down.
    for (std::size_t failing = 0; failing < 4; ++failing) {
        RecordingKeySender keys;
        keys.fail_at = failing;
        auto r = detect_voice_command(keys, "undo", {});
        // The phrase stays a recognised command even if its keys fail. Just executed turns false,
        // so the caller does not mistake "undo" for dictation.
        EXPECT_TRUE(r.is_command);
        EXPECT_EQ(r.command_name, "Undo");
        EXPECT_FALSE(r.executed) << failing;
        EXPECT_TRUE(keys.held().empty()) << "key left down when event " << failing << " failed";
        EXPECT_EQ(keys.uses_ended.size(), 1u) << "the use of the keyboard never ended, event " << failing;
    }
}

// Shows the precedence by giving custom commands triggers that collide with a built-in phrase and
// with an AI phrase.
TEST(DetectVoiceCommand, CustomCommandsBetweenBuiltinAndAi) {
    // Fills in the trigger, the action key and the language, which are the fields these cases
    // vary.
    auto custom = [](const char* trigger, const char* action, std::optional<std::string> language) {
        return CustomCommand{std::nullopt, trigger, action, std::move(language), std::nullopt, true, std::nullopt};
    };
    // "Undo" collides with the built-in command. The entry with the action "unknown_type" has no
    // valid action and must not keep the lookup from reaching the later "tidy up". "FORMAL" is one
    // of the aliases, matched without regard to case.
    std::vector<CustomCommand> customs = {
        custom("Undo", "fixgrammar", std::nullopt),
        custom(" Tidy Up ", "unknown_type", std::nullopt),
        custom("tidy up", "FORMAL", std::nullopt),
        custom("summarize this", "translate", "de"),
    };
    RecordingKeySender keys;
    // The built-in command wins: otherwise the name would be "Fix Grammar" and no key would be
    // pressed.
    auto builtin = detect_voice_command(keys, "undo", customs);
    EXPECT_EQ(builtin.command_name, "Undo");
    EXPECT_TRUE(builtin.executed);

    // Case and outer white space of the spoken text are ignored for custom triggers too. The
    // result carries the label of the action, "Make Formal", and not the trigger, and executed
    // stays false because the AI step is left to the caller.
    auto tidy = detect_voice_command(keys, "  TIDY UP\n", customs);
    EXPECT_TRUE(tidy.is_command);
    EXPECT_EQ(tidy.command_name, "Make Formal");
    EXPECT_FALSE(tidy.executed);
    ASSERT_TRUE(tidy.ai_action);
    EXPECT_EQ(*tidy.ai_action, (AiAction{AiActionType::MakeFormal, "", std::nullopt}));

    // The custom entry hides the AI phrase of the same wording and supplies its own language "de",
    // which is passed on as configured.
    auto summary = detect_voice_command(keys, "summarize this", customs);
    EXPECT_EQ(summary.command_name, "Translate");
    EXPECT_EQ(*summary.ai_action, (AiAction{AiActionType::Translate, "", "de"}));

    // The same phrase without custom commands falls through to the AI grammar, where "summarize
    // this" means Shorten.
    auto ai = detect_voice_command(keys, "summarize this", {});
    EXPECT_EQ(ai.command_name, "Shorten");

    // Dictation comes back byte for byte, with its outer and double blanks: trimming and lowering
    // serve the matching and must not leak into the text.
    auto dictation = detect_voice_command(keys, "  Hello  World ", customs);
    EXPECT_FALSE(dictation.is_command);
    EXPECT_FALSE(dictation.command_name);
    EXPECT_FALSE(dictation.executed);
    EXPECT_EQ(dictation.remaining_text, "  Hello  World ");
    EXPECT_FALSE(dictation.ai_action);
    EXPECT_EQ(keys.events.size(), 4u);  // only the one built-in command pressed anything
}

// Compares the serialised text and not parsed values, so the order of the fields is part of what
// is checked. Fields without a value are written as null and not left out.
TEST(VoiceCommandJson, FieldsInOrder) {
    RecordingKeySender keys;
    EXPECT_EQ(to_json_text(voice_command_result_to_json(detect_voice_command(keys, "hello", {}))),
              R"({"is_command":false,"command_name":null,"executed":false,"remaining_text":"hello","ai_action":null})");
    EXPECT_EQ(to_json_text(voice_command_result_to_json(detect_voice_command(keys, "undo", {}))),
              R"({"is_command":true,"command_name":"Undo","executed":true,"remaining_text":null,"ai_action":null})");
    // The expected value is two raw string literals that the compiler joins. The language appears
    // lowered as the grammar returns it, and the nested action has its own fixed field order.
    EXPECT_EQ(
        to_json_text(voice_command_result_to_json(check_voice_command("translate to german guten tag"))),
        R"({"is_command":true,"command_name":"Translate","executed":false,"remaining_text":null,)"
        R"("ai_action":{"action_type":"Translate","text_to_process":"guten tag","target_language":"german"}})");
    // check_voice_command takes no key sender, so it recognises "undo" but reports executed as
    // false, where detect_voice_command above reported true.
    EXPECT_EQ(to_json_text(voice_command_result_to_json(check_voice_command("undo"))),
              R"({"is_command":true,"command_name":"Undo","executed":false,"remaining_text":null,"ai_action":null})");
    // action_type is the identifier "FixGrammar", not the label "Fix Grammar". An empty text is
    // written as "" while a missing language is null.
    EXPECT_EQ(to_json_text(ai_action_to_json({AiActionType::FixGrammar, "", std::nullopt})),
              R"({"action_type":"FixGrammar","text_to_process":"","target_language":null})");
}

// Ties the list of commands to the matchers, so that a listed phrase cannot drift away from what
// is recognised. The order counts: indexes 0 to 13 are built-in phrases and 14 to 23 are AI
// phrases.
TEST(AvailableCommands, TwentyFourPairs) {
    auto list = available_commands();
    // An ASSERT, because the fixed indexes below would read past the end of a shorter list.
    ASSERT_EQ(list.size(), 24u);
    EXPECT_EQ(list.front(), std::make_pair(std::string_view("cancel"), std::string_view("Cancel/discard the transcription")));
    EXPECT_EQ(list[10].first, "new paragraph");
    EXPECT_EQ(list[14], std::make_pair(std::string_view("translate to [lang]"),
                                       std::string_view("Translate text to another language")));
    EXPECT_EQ(list.back(), std::make_pair(std::string_view("explain this"), std::string_view("Explain the text in simple terms")));
    // Every listed built-in phrase is recognised as spoken.
    for (std::size_t i = 0; i < 14; ++i) EXPECT_TRUE(match_builtin_command(list[i].first)) << list[i].first;
    // Starts at 15 because entry 14 holds the placeholder "[lang]" and no text to translate; like
    // "translate to french" it would not parse. A new entry in the list shifts these bounds and
    // the indexes checked above.
    for (std::size_t i = 15; i < 24; ++i) EXPECT_TRUE(parse_ai_command(list[i].first)) << list[i].first;
}

}  // namespace
}  // namespace zonvo
