#pragma once
// The settings commands of the front-end: the settings kept in AppState and in the settings
// store, start at login, the app version, and load_settings, which brings the stored settings
// into AppState after moving API keys left in the settings file into the credential store.
#include "core/dispatcher.h"

namespace zonvo {

Result<Json> load_settings_command(Invocation& inv);
Result<Json> get_hotkey_command(Invocation& inv);
Result<Json> get_hotkey_status_command(Invocation& inv);
Result<Json> set_hotkey_command(Invocation& inv);
Result<Json> get_llm_processing_command(Invocation& inv);
Result<Json> set_llm_processing_command(Invocation& inv);
Result<Json> get_recording_mode_command(Invocation& inv);
Result<Json> set_recording_mode_command(Invocation& inv);
Result<Json> get_smart_formatting_command(Invocation& inv);
Result<Json> set_smart_formatting_command(Invocation& inv);
Result<Json> get_onboarding_complete_command(Invocation& inv);
Result<Json> set_onboarding_complete_command(Invocation& inv);
Result<Json> get_transcription_mode_command(Invocation& inv);
Result<Json> set_transcription_mode_command(Invocation& inv);
Result<Json> get_transcription_modes_command(Invocation& inv);
Result<Json> get_local_model_mode_command(Invocation& inv);
Result<Json> set_local_model_mode_command(Invocation& inv);
Result<Json> get_streaming_enabled_command(Invocation& inv);
Result<Json> get_autostart_enabled_command(Invocation& inv);
Result<Json> set_autostart_enabled_command(Invocation& inv);
Result<Json> get_privacy_mode_command(Invocation& inv);
Result<Json> set_privacy_mode_command(Invocation& inv);
Result<Json> get_sound_enabled_command(Invocation& inv);
Result<Json> set_sound_enabled_command(Invocation& inv);
Result<Json> get_app_version_command(Invocation& inv);

}  // namespace zonvo
