/*
 * Recognises a spoken phrase as a command and either sends its keys or hands back an action for
 * the language model. Detection tries the built-in table, then custom commands, then the AI
 * grammar, and the first hit returns; text that fits none comes back unchanged as remaining text.
 * Built-in and custom phrases must match the whole utterance, while some AI rules match a prefix
 * and take what follows. That remainder is cut from the original through the offsets of a
 * lower-cased copy, so the text to process keeps its capitals.
 */
#include "text/voice_commands.h"

#include <array>
#include <chrono>

#include "core/unicode.h"
#include "platform/desktop.h"
#include "text/unicode_chars.h"

namespace zonvo {

namespace {

// Indexed by the numeric value of BuiltinCommand, so the order must follow the enum: Cancel is 0
// and NewParagraph is 13.
constexpr std::array<std::string_view, 14> kDisplayNames = {
    "Cancel", "Undo", "Redo", "Select All", "Copy", "Cut", "Paste", "Delete", "Backspace", "Enter", "Tab",
    "Escape", "Save", "New Paragraph",
};

struct Phrase {
    std::string_view text;
    BuiltinCommand command;
};

// Compared for equality with lower-cased input whose trailing ASCII punctuation is gone, so an
// entry with a capital or a final full stop could not match. No phrase occurs twice, so the order
// is free.
constexpr std::array<Phrase, 38> kPhrases = {{
    {"cancel", BuiltinCommand::Cancel},          {"cancel that", BuiltinCommand::Cancel},
    {"never mind", BuiltinCommand::Cancel},      {"nevermind", BuiltinCommand::Cancel},
    {"scratch that", BuiltinCommand::Cancel},    {"undo", BuiltinCommand::Undo},
    {"undo that", BuiltinCommand::Undo},         {"redo", BuiltinCommand::Redo},
    {"redo that", BuiltinCommand::Redo},         {"select all", BuiltinCommand::SelectAll},
    {"select everything", BuiltinCommand::SelectAll}, {"copy", BuiltinCommand::Copy},
    {"copy that", BuiltinCommand::Copy},         {"copy this", BuiltinCommand::Copy},
    {"cut", BuiltinCommand::Cut},                {"cut that", BuiltinCommand::Cut},
    {"cut this", BuiltinCommand::Cut},           {"paste", BuiltinCommand::Paste},
    {"paste it", BuiltinCommand::Paste},         {"paste that", BuiltinCommand::Paste},
    {"delete", BuiltinCommand::Delete},          {"delete that", BuiltinCommand::Delete},
    {"delete this", BuiltinCommand::Delete},     {"backspace", BuiltinCommand::Backspace},
    {"back space", BuiltinCommand::Backspace},   {"enter", BuiltinCommand::Enter},
    {"press enter", BuiltinCommand::Enter},      {"new line", BuiltinCommand::Enter},
    {"newline", BuiltinCommand::Enter},          {"tab", BuiltinCommand::Tab},
    {"press tab", BuiltinCommand::Tab},          {"escape", BuiltinCommand::Escape},
    {"press escape", BuiltinCommand::Escape},    {"save", BuiltinCommand::Save},
    {"save file", BuiltinCommand::Save},         {"save this", BuiltinCommand::Save},
    {"new paragraph", BuiltinCommand::NewParagraph}, {"paragraph", BuiltinCommand::NewParagraph},
}};

// No name is the beginning of another, so the order does not affect which one matches. They are
// lower case because they are compared with a lowered copy, and the matched entry itself becomes
// the target language.
constexpr std::array<std::string_view, 24> kTranslateLanguages = {
    "spanish", "french", "german", "italian", "portuguese", "chinese", "japanese", "korean",
    "russian", "arabic", "hindi",  "dutch",   "swedish",    "norwegian", "danish", "finnish",
    "polish",  "turkish", "greek", "hebrew",  "thai",       "vietnamese", "indonesian", "malay",
};

// Help text only: matching does not read this table, so a phrase added here is not recognised
// until kPhrases or parse_ai_command knows it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kAvailable = {{
    {"cancel", "Cancel/discard the transcription"},
    {"undo", "Undo last action (Ctrl+Z)"},
    {"redo", "Redo last action (Ctrl+Y)"},
    {"select all", "Select all text (Ctrl+A)"},
    {"copy", "Copy selection (Ctrl+C)"},
    {"cut", "Cut selection (Ctrl+X)"},
    {"paste", "Paste from clipboard (Ctrl+V)"},
    {"delete", "Delete selection"},
    {"backspace", "Delete character before cursor"},
    {"enter", "Press Enter key"},
    {"new paragraph", "Insert two line breaks"},
    {"tab", "Press Tab key"},
    {"escape", "Press Escape key"},
    {"save", "Save file (Ctrl+S)"},
    {"translate to [lang]", "Translate text to another language"},
    {"make this formal", "Convert text to formal tone"},
    {"make this casual", "Convert text to casual tone"},
    {"fix the grammar", "Fix grammar issues in clipboard"},
    {"shorten this", "Make text more concise"},
    {"expand this", "Elaborate on the text"},
    {"reply to this", "Generate a reply to clipboard text"},
    {"summarize this", "Create a summary of the text"},
    {"rewrite this", "Rewrite text in a different way"},
    {"explain this", "Explain the text in simple terms"},
}};

// Bytes of multi-byte UTF-8 characters fall outside these ranges whether char is signed or not, so
// stripping with this test cannot cut such a character in half.
bool is_ascii_punctuation(char c) {
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

std::vector<KeyStep> with_control(char32_t letter) {
    return {{KeyStep::Action::Press, Key::control()},
            {KeyStep::Action::Click, Key::typing(letter)},
            {KeyStep::Action::Release, Key::control()}};
}

std::vector<KeyStep> click(Key::Kind kind, int times = 1) {
    return std::vector<KeyStep>(static_cast<std::size_t>(times), KeyStep{KeyStep::Action::Click, Key::of(kind)});
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> phrases) {
    for (auto phrase : phrases) {
        if (text == phrase) return true;
    }
    return false;
}

// The spoken text and its lower-cased copy, with a way back from positions in the copy.
struct Spoken {
    // A view only: the text it points to must outlive this object and the views that rest_after
    // returns.
    std::string_view original;
    LoweredText lowered;

    const std::string& lower() const { return lowered.lower; }
    bool starts_with(std::string_view phrase) const { return lower().starts_with(phrase); }
    // The original text after the characters that gave the copy's first `length` bytes; nullopt
    // when that cut falls inside one original character's lower-case expansion.
    std::optional<std::string_view> rest_after(std::size_t length) const {
        // `length` may be at most the size of the copy, which callers ensure by testing
        // starts_with first. If the k of "make formal " is the three-byte Kelvin sign, the copy's
        // 12 bytes come from 14 original ones, so offsets[12] is 14.
        std::size_t at = lowered.offsets[length];
        if (at == std::string::npos) return std::nullopt;
        return original.substr(at);
    }
};

AiAction action(AiActionType type, std::string text = {}, std::optional<std::string> language = std::nullopt) {
    return AiAction{type, std::move(text), std::move(language)};
}

// The prefixes passed in end in a space and the input is already trimmed, so a bare "shorten" does
// not match here. "Shorten My long note" gives the text "My long note".
std::optional<AiAction> with_trimmed_rest(const Spoken& spoken, std::string_view prefix, AiActionType type) {
    if (!spoken.starts_with(prefix)) return std::nullopt;
    auto rest = spoken.rest_after(prefix.size());
    if (!rest) return std::nullopt;
    return action(type, std::string(trim_unicode(*rest)));
}

// Tries the known languages first, then takes the first word as the language. "translate to French
// Good morning" gives french and "Good morning"; "translate to klingon good morning" gives klingon
// by the second way. With no text after it, as in "translate to french", the result is nullopt.
std::optional<AiAction> parse_translate_to(const Spoken& spoken) {
    constexpr std::string_view kPrefix = "translate to ";
    if (!spoken.starts_with(kPrefix)) return std::nullopt;
    auto rest = spoken.rest_after(kPrefix.size());
    if (!rest) return std::nullopt;
    // The remainder gets its own lowered copy, so the offsets used below count from its start and
    // not from that of the whole phrase.
    const Spoken r{*rest, lower_with_offsets(*rest)};
    for (auto language : kTranslateLanguages) {
        if (!r.starts_with(language)) continue;
        auto after = r.rest_after(language.size());
        if (!after) continue;
        auto text = trim_unicode(*after);
        if (!text.empty()) return action(AiActionType::Translate, std::string(text), std::string(language));
    }
    if (auto blank = rest->find(' '); blank != std::string_view::npos) {
        return action(AiActionType::Translate, std::string(rest->substr(blank + 1)),
                      to_lower_unicode(rest->substr(0, blank)));
    }
    return std::nullopt;
}

VoiceCommandResult command_result(std::string_view name, bool executed, std::optional<AiAction> ai) {
    VoiceCommandResult result;
    result.is_command = true;
    result.command_name = std::string(name);
    result.executed = executed;
    result.ai_action = std::move(ai);
    return result;
}

VoiceCommandResult no_command(std::string_view text) {
    VoiceCommandResult result;
    result.remaining_text = std::string(text);
    return result;
}

// Stops at the first key that fails and reports false. Cancel has no steps, so it reports true
// without any key being sent, even through NoKeyboard.
bool send_keys(KeySender& sender, BuiltinCommand command) {
    KeyInjector injector(sender);  // releases Control on every way out
    for (const auto& step : builtin_command_keys(command)) {
        Status sent = step.action == KeyStep::Action::Press     ? injector.press(step.key)
                      : step.action == KeyStep::Action::Release ? injector.release(step.key)
                                                                : injector.click(step.key);
        if (!sent) return false;
    }
    (void)injector.finish(kKeyReadTime);
    return true;
}

// Without a display a built-in command is still recognised; its keys just cannot be sent.
class NoKeyboard : public KeySender {
public:
    Status press(const Key&) override { return fail("no X11 display is available"); }
    Status release(const Key&) override { return fail("no X11 display is available"); }
};

}  // namespace

std::string_view builtin_command_display_name(BuiltinCommand command) {
    return kDisplayNames[static_cast<std::size_t>(command)];
}

// The switch has no default, so compilers that check enum switches can point out a new command
// without keys; the return after it serves values outside the enum.
std::vector<KeyStep> builtin_command_keys(BuiltinCommand command) {
    switch (command) {
        case BuiltinCommand::Cancel: return {};
        case BuiltinCommand::Undo: return with_control(U'z');
        case BuiltinCommand::Redo: return with_control(U'y');
        case BuiltinCommand::SelectAll: return with_control(U'a');
        case BuiltinCommand::Copy: return with_control(U'c');
        case BuiltinCommand::Cut: return with_control(U'x');
        case BuiltinCommand::Paste: return with_control(U'v');
        case BuiltinCommand::Delete: return click(Key::Kind::Delete);
        case BuiltinCommand::Backspace: return click(Key::Kind::Backspace);
        case BuiltinCommand::Enter: return click(Key::Kind::Return);
        case BuiltinCommand::Tab: return click(Key::Kind::Tab);
        case BuiltinCommand::Escape: return click(Key::Kind::Escape);
        case BuiltinCommand::Save: return with_control(U's');
        case BuiltinCommand::NewParagraph: return click(Key::Kind::Return, 2);
    }
    return {};
}

// Only the whole utterance counts: "Undo that." becomes "undo that" and matches, "undo that
// change" does not. Input that is blank or only punctuation ends up empty and gives nullopt.
std::optional<BuiltinCommand> match_builtin_command(std::string_view text) {
    std::string lower = lower_for_compare(trim_unicode(text));
    while (!lower.empty() && is_ascii_punctuation(lower.back())) lower.pop_back();
    if (lower.empty()) return std::nullopt;
    for (const auto& phrase : kPhrases) {
        if (lower == phrase.text) return phrase.command;
    }
    return std::nullopt;
}

// The rules are tried from top to bottom and the first match returns, so their order is part of
// the grammar.
std::optional<AiAction> parse_ai_command(std::string_view text) {
    const std::string_view trimmed = trim_unicode(text);
    const Spoken spoken{trimmed, lower_with_offsets(trimmed)};
    const std::string& l = spoken.lower();

    if (auto translated = parse_translate_to(spoken)) return translated;
    // Here everything after the prefix is the language, so "translate this to Brazilian
    // Portuguese" gives that two-word name in its original case and no text.
    if (spoken.starts_with("translate this to ")) {
        auto rest = spoken.rest_after(std::string_view("translate this to ").size());
        if (rest) return action(AiActionType::Translate, {}, std::string(trim_unicode(*rest)));
    }
    if (is_one_of(l, {"make this formal", "make it formal"})) return action(AiActionType::MakeFormal);
    if (auto a = with_trimmed_rest(spoken, "make formal ", AiActionType::MakeFormal)) return a;
    if (is_one_of(l, {"make this casual", "make it casual"})) return action(AiActionType::MakeCasual);
    if (auto a = with_trimmed_rest(spoken, "make casual ", AiActionType::MakeCasual)) return a;
    if (is_one_of(l, {"fix this", "fix grammar", "fix the grammar"})) return action(AiActionType::FixGrammar);
    if (auto a = with_trimmed_rest(spoken, "fix grammar ", AiActionType::FixGrammar)) return a;
    // The exact phrases must be tested before the "shorten " prefix below, or "shorten this" would
    // become a request to shorten the word "this". The same holds for "expand this" and "expand ".
    if (is_one_of(l, {"make this shorter", "shorten this", "summarize", "summarize this"})) {
        return action(AiActionType::MakeShorter);
    }
    if (auto a = with_trimmed_rest(spoken, "shorten ", AiActionType::MakeShorter)) return a;
    if (is_one_of(l, {"make this longer", "expand this", "elaborate"})) return action(AiActionType::MakeLonger);
    if (auto a = with_trimmed_rest(spoken, "expand ", AiActionType::MakeLonger)) return a;
    if (is_one_of(l, {"reply to this", "write a reply", "reply"})) return action(AiActionType::ReplyTo);
    if (is_one_of(l, {"give me a summary", "sum this up"})) return action(AiActionType::Summarize);
    if (is_one_of(l, {"rewrite this", "rephrase this", "reword this"})) return action(AiActionType::Rewrite);
    if (is_one_of(l, {"explain this", "explain", "what does this mean"})) return action(AiActionType::ExplainThis);
    return std::nullopt;
}

// A custom command whose trigger equals a built-in phrase is not reached, because the built-in
// table returns first. Custom triggers do come before the AI grammar, so a user's phrase can
// replace one of its rules.
VoiceCommandResult detect_voice_command(KeySender& keys, std::string_view text,
                                        std::span<const CustomCommand> custom_commands) {
    if (auto builtin = match_builtin_command(text)) {
        bool executed = send_keys(keys, *builtin);
        return command_result(builtin_command_display_name(*builtin), executed, std::nullopt);
    }
    if (!custom_commands.empty()) {
        const std::string spoken = to_lower_unicode(trim_unicode(text));
        for (const auto& custom : custom_commands) {
            if (to_lower_unicode(trim_unicode(custom.trigger_phrase)) != spoken) continue;
            auto type = parse_ai_action_type(custom.action_type);
            // An action type that cannot be parsed skips only this entry: a later one with the
            // same trigger, or the AI grammar, may still match.
            if (!type) continue;
            return command_result(ai_action_display_name(*type), false, action(*type, {}, custom.target_language));
        }
    }
    if (auto ai = parse_ai_command(text)) {
        auto name = ai_action_display_name(ai->action_type);
        return command_result(name, false, std::move(ai));
    }
    return no_command(text);
}

// Falls back to NoKeyboard when the app has no desktop or the desktop has no key sender, so the
// classification stays the same and only `executed` can differ.
VoiceCommandResult detect_voice_command(App& app, std::string_view text,
                                        std::span<const CustomCommand> custom_commands) {
    if (app.desktop && app.desktop->keys) return detect_voice_command(*app.desktop->keys, text, custom_commands);
    NoKeyboard none;
    return detect_voice_command(none, text, custom_commands);
}

// A phrase that only a custom command defines comes back as no command, and `executed` is false
// even for built-in ones.
VoiceCommandResult check_voice_command(std::string_view text) {
    if (auto builtin = match_builtin_command(text)) {
        return command_result(builtin_command_display_name(*builtin), false, std::nullopt);
    }
    if (auto ai = parse_ai_command(text)) {
        auto name = ai_action_display_name(ai->action_type);
        return command_result(name, false, std::move(ai));
    }
    return no_command(text);
}

std::span<const std::pair<std::string_view, std::string_view>> available_commands() { return kAvailable; }

Json ai_action_to_json(const AiAction& a) {
    Json out = Json::object();
    out["action_type"] = ai_action_type_name(a.action_type);
    out["text_to_process"] = a.text_to_process;
    // Both branches of the conditional need one type, hence the explicit Json around the string
    // and the null.
    out["target_language"] = a.target_language ? Json(*a.target_language) : Json(nullptr);
    return out;
}

// All five keys are written for each result; an unset optional becomes null, so a reader can tell
// an absent text from an empty one.
Json voice_command_result_to_json(const VoiceCommandResult& r) {
    Json out = Json::object();
    out["is_command"] = r.is_command;
    out["command_name"] = r.command_name ? Json(*r.command_name) : Json(nullptr);
    out["executed"] = r.executed;
    out["remaining_text"] = r.remaining_text ? Json(*r.remaining_text) : Json(nullptr);
    out["ai_action"] = r.ai_action ? ai_action_to_json(*r.ai_action) : Json(nullptr);
    return out;
}

}  // namespace zonvo
