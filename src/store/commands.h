/*
 * Declares handlers that share one signature, so a command table can hold them alike: each takes
 * the invocation and returns either a JSON reply or an error.
 */
#pragma once
// The personal data store's command handlers, as the command table lists them.
#include "core/dispatcher.h"

namespace zonvo {

// API keys
Result<Json> set_api_key_command(Invocation& inv);
// Answers from the key held in memory, not from the credential store, so a key that the store
// refused to keep still counts as present.
Result<Json> has_own_groq_api_key_command(Invocation& inv);
// An empty key passes the check and is the way to clear one: the value in memory becomes empty and
// the stored entry is deleted.
Result<Json> set_deepgram_api_key_command(Invocation& inv);
Result<Json> has_deepgram_api_key_command(Invocation& inv);

// Personal dictionary
Result<Json> add_dictionary_entry_command(Invocation& inv);
Result<Json> update_dictionary_entry_command(Invocation& inv);
Result<Json> delete_dictionary_entry_command(Invocation& inv);
Result<Json> get_dictionary_entries_command(Invocation& inv);
Result<Json> get_dictionary_by_category_command(Invocation& inv);
Result<Json> get_dictionary_categories_command(Invocation& inv);
Result<Json> search_dictionary_command(Invocation& inv);

// Snippets
Result<Json> add_snippet_command(Invocation& inv);
Result<Json> update_snippet_command(Invocation& inv);
Result<Json> delete_snippet_command(Invocation& inv);
Result<Json> get_snippets_command(Invocation& inv);
Result<Json> search_snippets_command(Invocation& inv);

// History
Result<Json> add_history_entry_command(Invocation& inv);
Result<Json> get_history_entries_command(Invocation& inv);
Result<Json> delete_history_entry_command(Invocation& inv);
Result<Json> clear_history_command(Invocation& inv);

// Export and import
Result<Json> export_all_data_command(Invocation& inv);
Result<Json> import_data_command(Invocation& inv);

}  // namespace zonvo
