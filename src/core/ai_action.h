#pragma once
// The AI actions a voice command or a custom command can ask for. Kept in core because the store
// checks custom commands against the same keys that voice-command detection understands.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/unicode.h"

namespace zonvo {

enum class AiActionType : std::uint8_t {
    Translate, MakeFormal, MakeCasual, FixGrammar, MakeShorter, MakeLonger, ReplyTo, Summarize, Rewrite,
    ExplainThis
};

struct AiActionTypeInfo {
    AiActionType type;
    std::string_view name;          // JSON text
    std::string_view display_name;  // command name and label for the front-end
    std::string_view key;           // what a custom command stores in `action_type`
    std::array<std::string_view, 2> aliases;  // further texts a stored key may use; empty = none
};

inline constexpr std::array<AiActionTypeInfo, 10> kAiActionTypes = {{
    {AiActionType::Translate, "Translate", "Translate", "translate", {}},
    {AiActionType::MakeFormal, "MakeFormal", "Make Formal", "makeformal", {"formal", "make_formal"}},
    {AiActionType::MakeCasual, "MakeCasual", "Make Casual", "makecasual", {"casual", "make_casual"}},
    {AiActionType::FixGrammar, "FixGrammar", "Fix Grammar", "fixgrammar", {"grammar", "fix_grammar"}},
    {AiActionType::MakeShorter, "MakeShorter", "Shorten", "makeshorter", {"shorten", "make_shorter"}},
    {AiActionType::MakeLonger, "MakeLonger", "Expand", "makelonger", {"expand", "make_longer"}},
    {AiActionType::ReplyTo, "ReplyTo", "Reply", "replyto", {"reply", "reply_to"}},
    {AiActionType::Summarize, "Summarize", "Summarize", "summarize", {"summary"}},
    {AiActionType::Rewrite, "Rewrite", "Rewrite", "rewrite", {"rephrase"}},
    {AiActionType::ExplainThis, "ExplainThis", "Explain", "explainthis", {"explain", "explain_this"}},
}};

inline const AiActionTypeInfo& ai_action_info(AiActionType type) {
    return kAiActionTypes[static_cast<std::size_t>(type)];
}
inline std::string_view ai_action_type_name(AiActionType type) { return ai_action_info(type).name; }
inline std::string_view ai_action_display_name(AiActionType type) { return ai_action_info(type).display_name; }
inline std::string_view ai_action_key(AiActionType type) { return ai_action_info(type).key; }

// A stored key or one of its aliases, in any letter case; surrounding blanks make it invalid.
inline std::optional<AiActionType> parse_ai_action_type(std::string_view text) {
    const std::string lower = to_lower_unicode(text);
    for (const auto& info : kAiActionTypes) {
        if (lower == info.key) return info.type;
        for (auto alias : info.aliases) {
            if (!alias.empty() && lower == alias) return info.type;
        }
    }
    return std::nullopt;
}

}  // namespace zonvo
