/*
 * Carries a custom voice command between its three forms: the request's JSON, the CustomCommand
 * record and a table row. Parsing goes by the names and kinds in the field table and sets no
 * limits of its own; length, action type and language are judged by the validator, so a parsed
 * record has to pass it before it is stored.
 */
#include "store/custom_commands.h"

#include <algorithm>

#include "core/ai_action.h"
#include "core/unicode.h"
#include "store/json_fields.h"
#include "store/text_measure.h"

namespace zonvo {

void to_json(Json& json, const CustomCommand& command) {
    json = Json::object();
    json["id"] = optional_json(command.id);
    json["trigger_phrase"] = command.trigger_phrase;
    json["action_type"] = command.action_type;
    json["target_language"] = optional_json(command.target_language);
    json["description"] = optional_json(command.description);
    json["enabled"] = command.enabled;
    json["created_at"] = optional_json(command.created_at);
}

Result<CustomCommand> parse_custom_command(const Invocation& inv) {
    auto fields = arg_record(inv, "command", "CustomCommand", kCustomCommandFields);
    if (!fields) return fail(fields.error());
    const auto& f = *fields;
    // The indexes follow the order of kCustomCommandFields: f[2] is action_type and f[5] is
    // enabled. Reordering that table without this line would put values into the wrong members.
    return CustomCommand{optional_int(f[0]),  f[1].get<std::string>(), f[2].get<std::string>(),
                         optional_text(f[3]), optional_text(f[4]),     f[5].get<bool>(),
                         optional_text(f[6])};
}

DbStatus validate_custom_command(const CustomCommand& command) {
    const std::string_view phrase = trim_unicode(command.trigger_phrase);
    if (phrase.empty()) return db_fail(invalid_parameter_error("Trigger phrase cannot be empty"));
    // The limit applies to the trimmed phrase, so 100 letters with blanks around them pass and 101
    // letters do not.
    if (count_characters(phrase) > kMaxTriggerPhraseCharacters) {
        return db_fail(invalid_parameter_error("Trigger phrase too long (max 100 characters)"));
    }
    if (!parse_ai_action_type(command.action_type)) {
        std::string keys;
        // The message lists the keys straight from kAiActionTypes, so a type added there is named
        // here too.
        for (const auto& info : kAiActionTypes) {
            if (!keys.empty()) keys += ", ";
            keys += info.key;
        }
        return db_fail(invalid_parameter_error("Invalid action type '" + command.action_type +
                                               "'. Valid types: " + keys));
    }
    if (command.target_language) {
        const std::string code = to_lower_unicode(trim_unicode(*command.target_language));
        // A language of blanks alone trims to nothing and passes like an absent one, while " EN "
        // is looked up as "en". The record itself keeps the text as it was given.
        if (!code.empty() && std::find(kTargetLanguageCodes.begin(), kTargetLanguageCodes.end(),
                                       code) == kTargetLanguageCodes.end()) {
            return db_fail(
                invalid_parameter_error("Invalid target language '" + *command.target_language +
                                        "'. Use ISO 639-1 codes (e.g., en, es, fr, de)."));
        }
    }
    if (command.description &&
        count_characters(*command.description) > kMaxCommandDescriptionCharacters) {
        return db_fail(invalid_parameter_error("Description too long (max 500 characters)"));
    }
    return {};
}

std::optional<CustomCommand> read_custom_command_row(const Statement& row) {
    auto enabled = row.get_int64(5);
    auto id = row.get_int64(0);
    auto trigger_phrase = row.get_text(1);
    auto action_type = row.get_text(2);
    auto target_language = row.get_opt_text(3);
    auto description = row.get_opt_text(4);
    auto created_at = row.get_opt_text(6);
    // One column that cannot be read gives up the whole row, so a caller does not get a
    // half-filled command.
    if (!enabled || !id || !trigger_phrase || !action_type || !target_language || !description ||
        !created_at) {
        return std::nullopt;
    }
    return CustomCommand{*id,
                         std::move(*trigger_phrase),
                         std::move(*action_type),
                         std::move(*target_language),
                         std::move(*description),
                         *enabled == 1,
                         std::move(*created_at)};
}

}  // namespace zonvo
