// A refusal as the settings pages show it: the back end's own words, except where those are the
// database's or a category that means nothing to the user.

/** A failure's text as the back end gave it. */
export function errorText(error: unknown): string {
	if (typeof error === 'string') return error;
	if (error instanceof Error) return error.message;
	try {
		return JSON.stringify(error) ?? String(error);
	} catch {
		return String(error);
	}
}

// The database refuses a second row with a unique text in its own words, naming table and column.
const DUPLICATES: [RegExp, string][] = [
	[/UNIQUE constraint failed: custom_commands\.trigger_phrase/, 'A command with this phrase already exists.'],
	[/UNIQUE constraint failed: dictionary\.word/, 'This word is already in your dictionary.'],
	[/UNIQUE constraint failed: snippets\.trigger/, 'A snippet with this trigger phrase already exists.']
];

// The back end files its argument checks under this; the reason follows it.
const CHECK_CATEGORY = 'Invalid parameter name: ';

/** Why an action failed, worded for the person who asked for it. */
export function failureText(error: unknown): string {
	const text = errorText(error).trim();
	for (const [pattern, words] of DUPLICATES) if (pattern.test(text)) return words;
	return text.startsWith(CHECK_CATEGORY) ? text.slice(CHECK_CATEGORY.length) : text;
}
