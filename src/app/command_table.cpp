/*
 * Binds the name of each command to the function that handles it and to a Sync or Async mark
 * saying how it is to be run. The rows form one constant array built at compile time, so nothing
 * registers itself at start-up and no order of initialisation matters; the accessor at the end
 * hands the array out as a read-only view. The handlers live with their subsystems and only their
 * addresses are taken here, so a row whose handler is declared but defined nowhere fails at link
 * time. Rows follow subsystems, not the alphabet, so a lookup can't rely on sorted names.
 */
#include "app/command_table.h"

#include <array>

#include "app/external_links.h"
#include "app/settings_commands.h"
#include "app/tray_commands.h"
#include "app/visible_boxes_command.h"
#include "app/window_commands.h"
#include "audio/commands.h"
#include "store/commands.h"
#include "store/data_notice.h"
#include "text/commands.h"
#include "transcription/groq_readiness.h"
#include "transcription/live_commands.h"
#include "transcription/local_streaming_commands.h"
#include "transcription/model_commands.h"
#include "transcription/pipeline_commands.h"
#include "updater/update_startup.h"

namespace zonvo {

namespace {

// Grouped by the subsystem that does the work. A command is listed once its handler exists.
constexpr auto kCommands = std::to_array<CommandRow>({
    // ---- application core: settings ----
    {"load_settings", Runs::Sync, &load_settings_command},
    {"get_hotkey", Runs::Sync, &get_hotkey_command},
    {"set_hotkey", Runs::Sync, &set_hotkey_command},
    {"get_hotkey_status", Runs::Sync, &get_hotkey_status_command},
    {"get_llm_processing", Runs::Sync, &get_llm_processing_command},
    {"set_llm_processing", Runs::Sync, &set_llm_processing_command},
    {"get_recording_mode", Runs::Sync, &get_recording_mode_command},
    {"set_recording_mode", Runs::Sync, &set_recording_mode_command},
    {"get_smart_formatting", Runs::Sync, &get_smart_formatting_command},
    {"set_smart_formatting", Runs::Sync, &set_smart_formatting_command},
    {"get_onboarding_complete", Runs::Sync, &get_onboarding_complete_command},
    {"set_onboarding_complete", Runs::Sync, &set_onboarding_complete_command},
    {"get_transcription_mode", Runs::Sync, &get_transcription_mode_command},
    {"set_transcription_mode", Runs::Sync, &set_transcription_mode_command},
    {"get_transcription_modes", Runs::Sync, &get_transcription_modes_command},
    {"get_local_model_mode", Runs::Sync, &get_local_model_mode_command},
    {"set_local_model_mode", Runs::Sync, &set_local_model_mode_command},
    {"get_streaming_enabled", Runs::Sync, &get_streaming_enabled_command},
    {"get_autostart_enabled", Runs::Sync, &get_autostart_enabled_command},
    {"set_autostart_enabled", Runs::Sync, &set_autostart_enabled_command},
    {"get_privacy_mode", Runs::Sync, &get_privacy_mode_command},
    {"set_privacy_mode", Runs::Sync, &set_privacy_mode_command},
    {"get_sound_enabled", Runs::Sync, &get_sound_enabled_command},
    {"set_sound_enabled", Runs::Sync, &set_sound_enabled_command},
    {"get_app_version", Runs::Sync, &get_app_version_command},


    // ---- application core: windows and links ----
    {"position_minibar_bottom", Runs::Sync, &position_minibar_bottom_command},
    {"show_minibar_window", Runs::Sync, &show_minibar_window_command},
    {"hide_minibar_window", Runs::Sync, &hide_minibar_window_command},
    {"show_main_window", Runs::Sync, &show_main_window_command},
    {"hide_main_window", Runs::Sync, &hide_main_window_command},
    {"toggle_main_window", Runs::Sync, &toggle_main_window_command},
    {"is_main_window_visible", Runs::Sync, &is_main_window_visible_command},
    {"open_external_url", Runs::Sync, &open_external_url_command},
    {"set_minibar_visible_boxes", Runs::Sync, &set_minibar_visible_boxes_command},
    {"is_tray_available", Runs::Sync, &is_tray_available_command},
    {"quit_application", Runs::Sync, &quit_application_command},

    // ---- personal data store ----
    {"set_api_key", Runs::Sync, &set_api_key_command},
    {"has_api_key", Runs::Sync, &has_api_key_command},
    {"has_own_groq_api_key", Runs::Sync, &has_own_groq_api_key_command},
    {"set_deepgram_api_key", Runs::Sync, &set_deepgram_api_key_command},
    {"has_deepgram_api_key", Runs::Sync, &has_deepgram_api_key_command},
    {"add_dictionary_entry", Runs::Sync, &add_dictionary_entry_command},
    {"update_dictionary_entry", Runs::Sync, &update_dictionary_entry_command},
    {"delete_dictionary_entry", Runs::Sync, &delete_dictionary_entry_command},
    {"get_dictionary_entries", Runs::Sync, &get_dictionary_entries_command},
    {"get_dictionary_by_category", Runs::Sync, &get_dictionary_by_category_command},
    {"get_dictionary_categories", Runs::Sync, &get_dictionary_categories_command},
    {"search_dictionary", Runs::Sync, &search_dictionary_command},
    {"add_snippet", Runs::Sync, &add_snippet_command},
    {"update_snippet", Runs::Sync, &update_snippet_command},
    {"delete_snippet", Runs::Sync, &delete_snippet_command},
    {"get_snippets", Runs::Sync, &get_snippets_command},
    {"search_snippets", Runs::Sync, &search_snippets_command},
    {"add_history_entry", Runs::Sync, &add_history_entry_command},
    {"get_history_entries", Runs::Sync, &get_history_entries_command},
    {"delete_history_entry", Runs::Sync, &delete_history_entry_command},
    {"clear_history", Runs::Sync, &clear_history_command},
    {"export_all_data", Runs::Sync, &export_all_data_command},
    // Thousands of rows and a pass over the whole document: the window thread must not wait.
    {"import_data", Runs::Async, &import_data_command},
    {"get_data_notice", Runs::Sync, &get_data_notice_command},
    {"dismiss_data_notice", Runs::Sync, &dismiss_data_notice_command},
    {"retry_database", Runs::Sync, &retry_database_command},
    {"start_new_database", Runs::Sync, &start_new_database_command},

    // ---- text processing and delivery ----
    {"inject_text", Runs::Sync, &inject_text_command},
    {"get_command_mode", Runs::Sync, &get_command_mode_command},
    {"set_command_mode", Runs::Sync, &set_command_mode_command},
    {"get_available_commands", Runs::Sync, &get_available_commands_command},
    {"check_voice_command", Runs::Sync, &check_voice_command_command},
    {"get_ai_action_types", Runs::Sync, &get_ai_action_types_command},
    {"get_app_context", Runs::Sync, &get_app_context_command},
    {"get_ide_context", Runs::Sync, &get_ide_context_command},
    {"get_custom_commands", Runs::Sync, &get_custom_commands_command},
    {"add_custom_command", Runs::Sync, &add_custom_command_command},
    {"update_custom_command", Runs::Sync, &update_custom_command_command},
    {"delete_custom_command", Runs::Sync, &delete_custom_command_command},
    {"toggle_custom_command", Runs::Sync, &toggle_custom_command_command},

    // ---- audio capture and recording ----
    {"start_recording", Runs::Sync, &start_recording_command},
    {"start_vad_recording", Runs::Sync, &start_vad_recording_command},
    {"poll_vad_status", Runs::Sync, &poll_vad_status_command},
    {"get_audio_devices", Runs::Sync, &get_audio_devices_command},
    {"check_microphone_available", Runs::Sync, &check_microphone_available_command},
    {"get_selected_microphone", Runs::Sync, &get_selected_microphone_command},
    {"set_selected_microphone", Runs::Sync, &set_selected_microphone_command},

    // ---- transcription ----
    {"stop_recording", Runs::Async, &stop_recording_command},
    {"start_streaming_recording", Runs::Async, &start_streaming_recording_command},
    {"stop_streaming_recording", Runs::Async, &stop_streaming_recording_command},
    {"get_local_model_status", Runs::Sync, &get_local_model_status_command},
    {"get_local_model_info", Runs::Sync, &get_local_model_info_command},
    {"download_local_model", Runs::Async, &download_local_model_command},
    {"delete_local_model", Runs::Sync, &delete_local_model_command},
    {"start_local_streaming_recording", Runs::Async, &start_local_streaming_recording_command},
    {"stop_local_streaming_recording", Runs::Async, &stop_local_streaming_recording_command},

    // ---- updates ----
    {"get_update_notice", Runs::Sync, &get_update_notice_command},
    {"dismiss_update_notice", Runs::Sync, &dismiss_update_notice_command},

    // ---- end ----
    {"", Runs::Sync, nullptr},
});

}  // namespace

// Returns every row but the last, by taking one off the array's size: with three commands and the
// closing blank row, size() is 4 and the view covers 3. The blank row must therefore stay in place
// and stay last. Without it the final real command would silently drop out of the view, and a row
// added after it would be cut off instead while the blank one, with its null handler, came into
// view. The view owns nothing, but the array has static storage, so callers may keep the span for
// as long as the program runs.
std::span<const CommandRow> command_table() {
    // The last row only keeps the list non-empty while sections fill in; it can never match, as no
    // name shorter than 10 bytes is looked up.
    return std::span<const CommandRow>(kCommands.data(), kCommands.size() - 1);
}

}  // namespace zonvo
