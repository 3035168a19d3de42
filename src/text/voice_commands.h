#pragma once
// Spoken commands: built-in editing commands (carried out at once as keys), the user's custom
// commands and AI commands in a fixed grammar (both handed back for the language model).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ai_action.h"
#include "core/app.h"
#include "core/json.h"
#include "platform/keyboard.h"
#include "store/custom_commands.h"

namespace zonvo {

enum class BuiltinCommand : std::uint8_t {
    Cancel, Undo, Redo, SelectAll, Copy, Cut, Paste, Delete, Backspace, Enter, Tab, Escape, Save, NewParagraph
};

struct AiAction {
    AiActionType action_type = AiActionType::Translate;
    std::string text_to_process;  // empty: the caller uses the clipboard text
    std::optional<std::string> target_language;
    bool operator==(const AiAction&) const = default;
};

struct VoiceCommandResult {
    bool is_command = false;
    std::optional<std::string> command_name;
    bool executed = false;
    std::optional<std::string> remaining_text;
    std::optional<AiAction> ai_action;
};

std::string_view builtin_command_display_name(BuiltinCommand command);
// The keys a built-in command sends, in order; a click is a press then a release.
struct KeyStep {
    enum class Action : std::uint8_t { Press, Release, Click };
    Action action;
    Key key;
};
std::vector<KeyStep> builtin_command_keys(BuiltinCommand command);

std::optional<BuiltinCommand> match_builtin_command(std::string_view text);
std::optional<AiAction> parse_ai_command(std::string_view text);

// Built-in commands first (their keys are sent through `keys`), then custom commands in list
// order (only their trigger phrase, action type and target language are read), then the AI grammar.
VoiceCommandResult detect_voice_command(KeySender& keys, std::string_view text,
                                        std::span<const CustomCommand> custom_commands);
// The same, sending keys to the focused window of the app's desktop.
VoiceCommandResult detect_voice_command(App& app, std::string_view text,
                                        std::span<const CustomCommand> custom_commands);
// The same classification without custom commands and without sending keys.
VoiceCommandResult check_voice_command(std::string_view text);

// The phrases shown to the user, with what each does.
std::span<const std::pair<std::string_view, std::string_view>> available_commands();

Json ai_action_to_json(const AiAction& action);
Json voice_command_result_to_json(const VoiceCommandResult& result);

}  // namespace zonvo
