/*
 * Answers the front-end's settings commands. Setters check their argument, change the AppState
 * member if the setting has one, and then write the store and save it through one shared helper.
 * Getters read AppState for settings kept there and the store for the rest, with a default where a
 * value may be missing. load_settings joins the two sides: it copies stored values into AppState,
 * so until it has run those getters don't reflect the file. API keys take another path, from the
 * credential store into AppState.
 */
#include "app/settings_commands.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "app/setup.h"
#include "core/hotkey.h"
#include "core/logging.h"
#include "core/modes.h"
#include "store/credentials.h"
#include "transcription/model_files.h"

namespace zonvo {

namespace {

constexpr std::string_view kTarget = "zonvo_lib::commands";

Result<std::shared_ptr<SettingsStore>> open_store(Invocation& inv) {
    return settings_store(inv.app);
}

// Writes one key and saves at once, so the file changes with the setter call.
Result<Json> store_and_save(Invocation& inv, std::string_view key, Json value) {
    auto store = open_store(inv);
    if (!store) return fail(store.error());
    (*store)->set(key, std::move(value));
    // A failed save fails the command, but the value set above is not taken back from the store
    // object.
    if (auto saved = (*store)->save(); !saved) return fail(saved.error());
    return Json(nullptr);
}

// A setting kept in AppState: the member first (the dictation road reads it), then the store.
template <class T>
Result<Json> set_member_and_store(Invocation& inv, Guarded<T>& member, T value,
                                  std::string_view key, Json stored) {
    // If the store then can't be opened or saved, the caller gets the error while the member
    // already holds the new value.
    member.set(std::move(value));
    return store_and_save(inv, key, std::move(stored));
}

// The member pointer names the AppState switch to change, so one body serves each on/off setting
// kept there. A bad argument returns before anything changes.
Result<Json> set_switch(Invocation& inv, Guarded<bool> AppState::*member, std::string_view key) {
    auto enabled = arg_bool(inv, "enabled");
    if (!enabled) return fail(enabled.error());
    return set_member_and_store(inv, inv.app.state().*member, *enabled, key, Json(*enabled));
}

Result<Json> set_store_switch(Invocation& inv, std::string_view argument, std::string_view key) {
    auto value = arg_bool(inv, argument);
    if (!value) return fail(value.error());
    return store_and_save(inv, key, Json(*value));
}

Result<Json> read_store_bool(Invocation& inv, std::string_view key, bool when_missing) {
    auto store = open_store(inv);
    if (!store) return fail(store.error());
    return Json((*store)->get_bool(key).value_or(when_missing));
}

// ---- load_settings ----

struct LegacyKey {
    std::string_view store_key;
    std::string_view account;
    std::optional<std::string> text;  // only a JSON string counts
    bool settled = false;             // the account holds a key after the migration
};

// Works in two passes: first each old text is matched with its account, then the settled entries
// are removed from the store. An entry is removed only once its account is known to hold a key, so
// a failure on the way loses none.
void migrate_legacy_keys(SettingsStore& store) {
    std::array<LegacyKey, 2> legacy = {{
        {"api_key", kGroqApiKeyAccount, store.get_string("api_key")},
        {"deepgram_api_key", kDeepgramApiKeyAccount, store.get_string("deepgram_api_key")},
    }};
    // With no old text there is nothing to move, and the credential store isn't asked at all.
    if (!legacy[0].text && !legacy[1].text) return;

    for (auto& key : legacy) {
        if (!key.text || key.text->empty()) continue;
        auto current = get_credential(key.account);
        // A store that cannot be read may hold a key: nothing is written then, and the legacy text
        // stays for a later run.
        if (!current) continue;
        // A key already in the account wins: the old text is not written over it, but still counts
        // as settled and is removed below.
        if (*current) {
            key.settled = true;
            continue;
        }
        // A failed write ends the pass, yet what was settled before it still counts. If the first
        // key is moved and the second write fails, "api_key" is removed and "deepgram_api_key"
        // stays for a later run.
        if (!set_credential(key.account, *key.text)) break;
        key.settled = true;
    }

    bool deleted = false;
    for (const auto& key : legacy) {
        if (key.text && !key.text->empty() && key.settled) {
            store.remove(key.store_key);
            deleted = true;
        }
    }
    // Without a removal the store is unchanged, so there is nothing to save, and empty leftovers
    // stay too.
    if (!deleted) return;
    for (const auto& key : legacy) {
        if (key.settled) continue;
        auto value = store.get(key.store_key);
        // Clears an empty string or a value that isn't a string, neither of which holds a key. A
        // non-empty text stays, since its account was not confirmed. The type is tested first
        // because get_ref throws on a value of another type.
        if (value && (!value->is_string() || value->get_ref<const std::string&>().empty())) {
            store.remove(key.store_key);
        }
    }
    // A failed save is only logged and loading goes on. If the old text is still in the file next
    // time, its account already holds a key and the text is removed then.
    if (auto saved = store.save(); !saved) {
        log_warn(kTarget, "Failed to save store after credential migration",
                 {log_display("error", saved.error())});
    }
}

void load_api_key(std::string_view account, Guarded<std::string>& member) {
    auto stored = get_credential(account);
    // An unreadable or empty account leaves the member as it was.
    if (stored && *stored) member.set(**stored);
}

}  // namespace

Result<Json> load_settings_command(Invocation& inv) {
    auto store = open_store(inv);
    if (!store) return fail(store.error());
    SettingsStore& settings = **store;
    // Must come before the keys are loaded below, so that a key moved just now reaches AppState in
    // this same call.
    migrate_legacy_keys(settings);

    AppState& state = inv.app.state();
    load_api_key(kGroqApiKeyAccount, state.groq_api_key);
    // Here and below, a setting missing from the store leaves the member's present value in place.
    if (auto v = settings.get_bool("llm_processing")) state.llm_processing.set(*v);
    if (auto v = settings.get_bool("command_mode")) state.command_mode.set(*v);
    if (auto v = settings.get_string("recording_mode"))
        state.recording_mode.set(recording_mode_from_stored_text(*v));
    if (auto v = settings.get_bool("smart_formatting")) state.smart_formatting.set(*v);
    load_api_key(kDeepgramApiKeyAccount, state.deepgram_api_key);
    if (auto v = settings.get_string("transcription_mode")) {
        state.transcription_mode.set(transcription_mode_from_text(*v));
    }
    if (auto v = settings.get_bool("privacy_mode")) state.privacy_mode.set(*v);
    return Json(nullptr);
}

// ---- hotkey ----

Result<Json> get_hotkey_command(Invocation& inv) {
    auto store = open_store(inv);
    if (!store) return fail(store.error());
    return Json((*store)->get_string("hotkey").value_or(std::string(kDefaultHotkey)));
}

// What the settings window shows of the hotkey: the stored one, the one the minibar's page holds
// (null while it holds none), why the stored one could not be registered (null unless it was
// refused), and how the current layout labels the punctuation keys.
Result<Json> get_hotkey_status_command(Invocation& inv) {
    // Goes through the getter, so with nothing stored the default hotkey is the one compared and
    // reported.
    auto stored = get_hotkey_command(inv);
    if (!stored) return fail(stored.error());
    const std::string hotkey = stored->get<std::string>();
    Json reply = Json::object();
    reply["hotkey"] = hotkey;
    reply["active"] = nullptr;
    reply["error"] = nullptr;
    reply["key_labels"] = Json::object();
    // Without a shortcut service the reply still has all four fields: the hotkey, two nulls and an
    // empty label object.
    if (!inv.app.shortcuts) return reply;
    auto held = inv.app.shortcuts->held_by("minibar");
    if (std::find(held.begin(), held.end(), hotkey) != held.end()) {
        reply["active"] = hotkey;
    } else {
        // The page may still hold another hotkey than the stored one: "active" then names the
        // first one held, and "error" tells why the stored one was refused, if it was.
        if (!held.empty()) reply["active"] = held.front();
        if (auto why = inv.app.shortcuts->refusal(hotkey)) reply["error"] = *why;
    }
    for (const auto& [name, label] : inv.app.shortcuts->key_labels())
        reply["key_labels"][name] = label;
    return reply;
}

Result<Json> set_hotkey_command(Invocation& inv) {
    auto hotkey = arg_text(inv, "hotkey");
    if (!hotkey) return fail(hotkey.error());
    // An invalid hotkey is turned away before the store is touched. This command only stores the
    // text; it registers nothing itself.
    if (auto valid = validate_hotkey(*hotkey); !valid) return fail(valid.error());
    return store_and_save(inv, "hotkey", Json(*hotkey));
}

// ---- switches kept in AppState ----

Result<Json> get_llm_processing_command(Invocation& inv) {
    return Json(inv.app.state().llm_processing.get());
}
Result<Json> set_llm_processing_command(Invocation& inv) {
    return set_switch(inv, &AppState::llm_processing, "llm_processing");
}

Result<Json> get_smart_formatting_command(Invocation& inv) {
    return Json(inv.app.state().smart_formatting.get());
}
Result<Json> set_smart_formatting_command(Invocation& inv) {
    return set_switch(inv, &AppState::smart_formatting, "smart_formatting");
}

Result<Json> get_privacy_mode_command(Invocation& inv) {
    return Json(inv.app.state().privacy_mode.get());
}
Result<Json> set_privacy_mode_command(Invocation& inv) {
    return set_switch(inv, &AppState::privacy_mode, "privacy_mode");
}

// ---- modes ----

Result<Json> get_recording_mode_command(Invocation& inv) {
    return Json(std::string(recording_mode_text(inv.app.state().recording_mode.get())));
}

Result<Json> set_recording_mode_command(Invocation& inv) {
    auto text = arg_text(inv, "mode");
    if (!text) return fail(text.error());
    // A text that names no mode is refused here, before the member or the store changes.
    auto mode = recording_mode_from_exact_text(*text);
    if (!mode) return fail("Invalid recording mode: " + *text);
    return set_member_and_store(inv, inv.app.state().recording_mode, *mode, "recording_mode",
                                Json(*text));
}

Result<Json> get_transcription_mode_command(Invocation& inv) {
    return Json(std::string(transcription_mode_text(inv.app.state().transcription_mode.get())));
}

Result<Json> set_transcription_mode_command(Invocation& inv) {
    auto text = arg_text(inv, "mode");
    if (!text) return fail(text.error());
    // Unlike the recording mode, no text is refused here. The store keeps the text as received,
    // and load_settings puts it through the same conversion.
    return set_member_and_store(inv, inv.app.state().transcription_mode,
                                transcription_mode_from_text(*text), "transcription_mode",
                                Json(*text));
}

Result<Json> get_transcription_modes_command(Invocation& /*inv*/) {
    // Each row is the mode's identifier, its label and a flag that is true for the two cloud
    // modes.
    return Json::array({
        Json::array({"Local", "Local (Private)", false}),
        Json::array({"CloudGroq", "Groq (Fast)", true}),
        Json::array({"CloudDeepgram", "Deepgram (Streaming)", true}),
    });
}

Result<Json> get_streaming_enabled_command(Invocation& inv) {
    // Derived from the transcription mode rather than stored, so it changes with
    // set_transcription_mode.
    return Json(inv.app.state().transcription_mode.get() == TranscriptionMode::CloudDeepgram);
}

// ---- settings kept only in the store ----

Result<Json> get_onboarding_complete_command(Invocation& inv) {
    auto complete = is_onboarding_complete(inv.app);
    if (!complete) return fail(complete.error());
    return Json(*complete);
}
Result<Json> set_onboarding_complete_command(Invocation& inv) {
    return set_store_switch(inv, "complete", "onboarding_complete");
}

Result<Json> get_sound_enabled_command(Invocation& inv) {
    // Sound counts as on until a value has been stored.
    return read_store_bool(inv, "sound_enabled", true);
}
Result<Json> set_sound_enabled_command(Invocation& inv) {
    return set_store_switch(inv, "enabled", "sound_enabled");
}

Result<Json> get_local_model_mode_command(Invocation& inv) {
    auto mode = read_local_model_mode(inv.app);
    if (!mode) return fail(mode.error());
    return Json(*mode);
}

Result<Json> set_local_model_mode_command(Invocation& inv) {
    auto mode = arg_text(inv, "mode");
    if (!mode) return fail(mode.error());
    auto stored = store_and_save(inv, "local_model_mode", Json(*mode));
    // A mode that could not be saved returns here, leaving the loaded context and its model entry
    // alone.
    if (!stored) return stored;
    // The next local transcription loads the model of the new mode; the context itself is freed
    // when its last holder lets go. Both members in their fixed order.
    AppState& state = inv.app.state();
    // Both locks are held until the return, so nobody taking them sees the context cleared while
    // its model entry is still set.
    auto context = state.whisper_context.lock();
    auto model = state.whisper_context_model.lock();
    context->reset();
    model->reset();
    return Json(nullptr);
}

// ---- start at login ----

Result<Json> get_autostart_enabled_command(Invocation& inv) {
    if (!inv.app.autostart) return fail("Start at login is not available");
    auto enabled = inv.app.autostart->is_enabled();
    // The state is asked of the autostart service each time; no copy is kept in AppState or the
    // store.
    if (!enabled) return fail(enabled.error());
    return Json(*enabled);
}

Result<Json> set_autostart_enabled_command(Invocation& inv) {
    auto enabled = arg_bool(inv, "enabled");
    if (!enabled) return fail(enabled.error());
    if (!inv.app.autostart) return fail("Start at login is not available");
    // Only the chosen call runs, and its error goes back to the caller as it is.
    auto done = *enabled ? inv.app.autostart->enable() : inv.app.autostart->disable();
    if (!done) return fail(done.error());
    return Json(nullptr);
}

// ---- version ----

Result<Json> get_app_version_command(Invocation& inv) {
    // The version comes from the package configuration; the fixed text stands in when that has
    // none.
    return Json(inv.app.package.version.value_or("1.0.0"));
}

}  // namespace zonvo
