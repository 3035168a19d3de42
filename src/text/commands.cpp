/*
 * Front-end requests are turned into calls on the text, settings and custom-command code, and the
 * outcomes into JSON. A handler that takes arguments reads them from the Invocation first and
 * stops at the first one that fails, before anything is changed. Failures of the called code come
 * back as a failed Result. Handlers with nothing to report answer with JSON null.
 */
#include "text/commands.h"

#include "core/ai_action.h"
#include "platform/desktop.h"
#include "text/app_classification.h"
#include "text/app_names.h"
#include "text/custom_command_queries.h"
#include "text/text_injection.h"
#include "text/voice_commands.h"

namespace zonvo {

namespace {

// Stands in for a missing display: every clipboard and key operation fails with the same cause.
class NoDesktop : public Clipboard, public KeySender {
public:
    Result<ClipboardContents> read_all(std::chrono::milliseconds, std::size_t) override { return fail(kCause); }
    Status set(ClipboardContents) override { return fail(kCause); }
    Status clear() override { return fail(kCause); }
    Status press(const Key&) override { return fail(kCause); }
    Status release(const Key&) override { return fail(kCause); }

private:
    static constexpr const char* kCause = "no X11 display is available";
};

}  // namespace

Result<Json> inject_text_command(Invocation& inv) {
    auto text = arg_text(inv, "text");
    if (!text) return fail(text.error());
    // One object can replace the clipboard, the key sender or both, since it implements the two
    // interfaces. It is static so that the references below stay valid, and it holds no state that
    // calls could share.
    static NoDesktop none;
    Desktop* desktop = inv.app.desktop;
    Clipboard& clipboard = desktop && desktop->clipboard ? *desktop->clipboard : none;
    KeySender& keys = desktop && desktop->keys ? *desktop->keys : none;
    if (auto injected = inject_text(clipboard, keys, *text); !injected) {
        // The kind travels beside the error text in error_details, and only when the failure has
        // one; otherwise the details are left untouched.
        if (auto kind = injection_failure_kind(injected.error()); !kind.empty()) inv.error_details = Json{{"kind", kind}};
        return fail(injected.error());
    }
    return Json(nullptr);
}

Result<Json> get_command_mode_command(Invocation& inv) { return Json(inv.app.state().command_mode.get()); }

Result<Json> set_command_mode_command(Invocation& inv) {
    auto enabled = arg_bool(inv, "enabled");
    if (!enabled) return fail(enabled.error());
    // The running switch changes before the settings are opened and saved. When either step fails,
    // the caller gets the error while the new mode is already in force for this run.
    inv.app.state().command_mode.set(*enabled);
    auto store = settings_store(inv.app);
    if (!store) return fail(store.error());
    (*store)->set("command_mode", Json(*enabled));
    if (auto saved = (*store)->save(); !saved) return fail(saved.error());
    return Json(nullptr);
}

Result<Json> get_available_commands_command(Invocation&) {
    Json out = Json::array();
    // Sent as two-element arrays, [phrase, description], so the front end reads them by position.
    for (const auto& [phrase, description] : available_commands()) out.push_back(Json::array({phrase, description}));
    return out;
}

Result<Json> check_voice_command_command(Invocation& inv) {
    auto text = arg_text(inv, "text");
    if (!text) return fail(text.error());
    return voice_command_result_to_json(check_voice_command(*text));
}

Result<Json> get_ai_action_types_command(Invocation&) {
    Json out = Json::array();
    // Again pairs by position: the key first, then the display name.
    for (const auto& info : kAiActionTypes) out.push_back(Json::array({info.key, info.display_name}));
    return out;
}

Result<Json> get_app_context_command(Invocation& inv) {
    // Asks for the focused window at the moment of the call, not for the context stored when a
    // recording started.
    return Json(app_category_text(classify_active_app(inv.app)));
}

Result<Json> get_ide_context_command(Invocation& inv) { return ide_context_to_json(detect_ide_context(inv.app)); }

Result<Json> get_custom_commands_command(Invocation& inv) {
    auto commands = list_custom_commands(inv.app);
    // Database errors are structured; only their text is passed on to the front end.
    if (!commands) return fail(commands.error().text);
    Json out = Json::array();
    for (const auto& command : *commands) out.push_back(Json(command));
    return out;
}

Result<Json> add_custom_command_command(Invocation& inv) {
    auto command = parse_custom_command(inv);
    if (!command) return fail(command.error());
    // Parsing only reads the arguments. The rules for a valid command are applied by
    // insert_custom_command, whose new row id becomes the answer.
    auto id = insert_custom_command(inv.app, *command);
    if (!id) return fail(id.error().text);
    return Json(*id);
}

Result<Json> update_custom_command_command(Invocation& inv) {
    auto command = parse_custom_command(inv);
    if (!command) return fail(command.error());
    // A command without an id is refused inside update_custom_command, not by this handler.
    if (auto updated = update_custom_command(inv.app, *command); !updated) return fail(updated.error().text);
    return Json(nullptr);
}

Result<Json> delete_custom_command_command(Invocation& inv) {
    auto id = arg_int(inv, "id");
    if (!id) return fail(id.error());
    // Deleting an id that has no row is not an error: the statement removes nothing and the answer
    // is still null.
    if (auto deleted = delete_custom_command(inv.app, *id); !deleted) return fail(deleted.error().text);
    return Json(nullptr);
}

Result<Json> toggle_custom_command_command(Invocation& inv) {
    auto id = arg_int(inv, "id");
    if (!id) return fail(id.error());
    // The answer is the state after the switch, so the front end need not ask again. Unlike
    // deletion, an unknown id fails here.
    auto enabled = toggle_custom_command(inv.app, *id);
    if (!enabled) return fail(enabled.error().text);
    return Json(*enabled);
}

}  // namespace zonvo
