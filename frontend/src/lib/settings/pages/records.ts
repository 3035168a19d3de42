// The user's data as the back end sends and takes it (snake_case fields, as on the wire), and the
// records the pages build from their forms.

export interface DictionaryEntry {
	id: number | null;
	word: string;
	pronunciation: string | null;
	category: string;
	created_at: string | null;
}

export interface Snippet {
	id: number | null;
	trigger: string;
	output: string;
	description: string | null;
	created_at: string | null;
}

export interface HistoryEntry {
	id: number | null;
	raw_text: string;
	processed_text: string;
	context: string | null;
	duration_ms: number | null;
	created_at: string | null;
}

export interface CustomCommand {
	id: number | null;
	trigger_phrase: string;
	action_type: string;
	target_language: string | null;
	description: string | null;
	enabled: boolean;
	created_at: string | null;
}

export interface ImportResult {
	dictionary_imported: number;
	dictionary_skipped: number;
	snippets_imported: number;
	snippets_skipped: number;
	settings_imported: boolean;
}

export const DICTIONARY_CATEGORIES = ['General', 'People', 'Companies', 'Technical', 'Acronyms'] as const;

/** The trimmed text, or null when nothing is left of it. */
export function textOrNull(text: string): string | null {
	const trimmed = text.trim();
	return trimmed === '' ? null : trimmed;
}

/** The entry the dictionary form saves; null when the word is empty (saving does nothing then). */
export function dictionaryRecord(
	fields: { word: string; pronunciation: string; category: string },
	editing: DictionaryEntry | null
): DictionaryEntry | null {
	const word = fields.word.trim();
	if (word === '') return null;
	return {
		id: editing?.id ?? null,
		word,
		pronunciation: textOrNull(fields.pronunciation),
		category: fields.category,
		created_at: editing?.created_at ?? null
	};
}

/** The snippet the form saves; null when the trigger or the output is empty. */
export function snippetRecord(
	fields: { trigger: string; output: string; description: string },
	editing: Snippet | null
): Snippet | null {
	const trigger = fields.trigger.trim();
	const output = fields.output.trim();
	if (trigger === '' || output === '') return null;
	return {
		id: editing?.id ?? null,
		trigger,
		output,
		description: textOrNull(fields.description),
		created_at: editing?.created_at ?? null
	};
}

export const TRANSLATE = 'translate';
export const DEFAULT_ACTION = 'summarize';

/**
 * The command the form saves; null when the trigger phrase is empty. A language typed while
 * "translate" was chosen is dropped when another action is saved.
 */
export function commandRecord(
	fields: { trigger: string; action: string; language: string; description: string },
	editing: CustomCommand | null
): CustomCommand | null {
	const trigger = fields.trigger.trim();
	if (trigger === '') return null;
	return {
		id: editing?.id ?? null,
		trigger_phrase: trigger,
		action_type: fields.action,
		target_language: fields.action === TRANSLATE ? textOrNull(fields.language) : null,
		description: textOrNull(fields.description),
		enabled: editing ? editing.enabled : true,
		created_at: editing?.created_at ?? null
	};
}
