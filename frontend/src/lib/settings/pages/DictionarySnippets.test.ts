// The dictionary and snippets pages have one shape: a searchable list with a form for adding and
// editing. Each behaviour is checked on both, from a table of what differs.
import { afterEach, describe, expect, it } from 'vitest';
import type { Answer } from '$lib/minibar/test-shell';
import { click, mountSettings, settle, type, unmountAll, type Mounted } from '../test-helpers';
import DictionaryPage from './DictionaryPage.svelte';
import SnippetsPage from './SnippetsPage.svelte';

afterEach(() => unmountAll());

const ANTHROPIC = { id: 1, word: 'Anthropic', pronunciation: 'an-throw-pick', category: 'Companies', created_at: '2025-03-07 10:00:00' };
const KUBERNETES = { id: 2, word: 'Kubernetes', pronunciation: '', category: 'Technical', created_at: '2025-03-07 10:01:00' };
const EMAIL = { id: 7, trigger: 'my email', output: 'jane@example.com', description: 'Work address', created_at: null };
const SIGNATURE = { id: 8, trigger: 'sign off', output: 'Best regards,\nJane', description: '', created_at: null };

interface Kind {
	name: string;
	page: typeof DictionaryPage;
	rows: Record<string, unknown>[];
	list: string;
	search: string;
	add: string;
	update: string;
	remove: string;
	key: 'entry' | 'snippet';
	addButton: string;
	placeholder: string;
	empty: string;
	editLabel: string;
	deleteLabel: string;
	/** The database's refusal of a second row with the same text, and what the page says instead. */
	duplicate: [string, string];
	what: string;
	/** Fills the form with a valid record. */
	fill(m: Mounted, values?: Partial<Record<string, string>>): Promise<void>;
}

const field = (m: Mounted, label: string) =>
	m.all<HTMLLabelElement>('label').find((l) => l.querySelector('.label')?.textContent === label)?.querySelector<HTMLInputElement>('input, textarea, select') ?? null;

const KINDS: Kind[] = [
	{
		name: 'dictionary',
		page: DictionaryPage,
		rows: [ANTHROPIC, KUBERNETES],
		list: 'get_dictionary_entries',
		search: 'search_dictionary',
		add: 'add_dictionary_entry',
		update: 'update_dictionary_entry',
		remove: 'delete_dictionary_entry',
		key: 'entry',
		addButton: 'Add Word',
		placeholder: 'Search dictionary...',
		empty: 'No dictionary entries yet',
		editLabel: 'Edit dictionary entry',
		deleteLabel: 'Delete dictionary entry',
		duplicate: ['UNIQUE constraint failed: dictionary.word', 'This word is already in your dictionary.'],
		what: 'the word',
		async fill(m, v = {}) {
			await type(field(m, 'Word') as HTMLInputElement, v.word ?? '  Claude  ');
			await type(field(m, 'Pronunciation (optional)') as HTMLInputElement, v.pronunciation ?? '   ');
		}
	},
	{
		name: 'snippets',
		page: SnippetsPage,
		rows: [EMAIL, SIGNATURE],
		list: 'get_snippets',
		search: 'search_snippets',
		add: 'add_snippet',
		update: 'update_snippet',
		remove: 'delete_snippet',
		key: 'snippet',
		addButton: 'Add Snippet',
		placeholder: 'Search snippets...',
		empty: 'No snippets yet',
		editLabel: 'Edit snippet',
		deleteLabel: 'Delete snippet',
		duplicate: ['UNIQUE constraint failed: snippets.trigger', 'A snippet with this trigger phrase already exists.'],
		what: 'the snippet',
		async fill(m, v = {}) {
			await type(field(m, 'Trigger Phrase') as HTMLInputElement, v.trigger ?? ' my phone ');
			await type(field(m, 'Output Text') as unknown as HTMLInputElement, v.output ?? '\n+1 555 0100\n\n');
			await type(field(m, 'Description (optional)') as HTMLInputElement, v.description ?? '');
		}
	}
];

async function open(kind: Kind, answers: Record<string, Answer> = {}) {
	return mountSettings(kind.page, {
		[kind.list]: kind.rows,
		[kind.search]: [],
		[kind.add]: 99,
		[kind.update]: null,
		[kind.remove]: null,
		...answers
	});
}

const searchField = (m: Mounted, kind: Kind) => m.q<HTMLInputElement>(`input[placeholder="${kind.placeholder}"]`);
const rowCount = (m: Mounted) => m.all('li').length;
const argsOf = (m: Mounted, cmd: string) => m.shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

async function submit(m: Mounted) {
	m.q<HTMLFormElement>('form')?.requestSubmit();
	await settle(2);
}

describe.each(KINDS)('$name page', (kind) => {
	it('lists what the back end holds, and shows the empty state when it holds nothing', async () => {
		const m = await open(kind);
		expect(rowCount(m)).toBe(2);
		expect(m.text()).not.toContain(kind.empty);

		const none = await open(kind, { [kind.list]: [] });
		expect(none.text()).toContain(kind.empty);
	});

	it('shows only the answer to the latest search, whatever order the replies arrive in', async () => {
		const m = await open(kind);
		const held = m.shell.hold(kind.search);
		await type(searchField(m, kind), 'a');
		await type(searchField(m, kind), 'an');
		await type(searchField(m, kind), 'ant');
		expect(argsOf(m, kind.search)).toEqual([{ query: 'a' }, { query: 'an' }, { query: 'ant' }]);

		held[2].resolve([kind.rows[0]]);
		await settle();
		held[0].resolve(kind.rows);
		held[1].resolve([]);
		await settle(2);
		expect(rowCount(m)).toBe(1);
	});

	it('searches with the trimmed text, loads everything for blanks, and shows the empty state when nothing matches', async () => {
		const m = await open(kind);
		await type(searchField(m, kind), '  zzz ');
		expect(argsOf(m, kind.search).at(-1)).toEqual({ query: 'zzz' });
		expect(m.text()).toContain(kind.empty);

		await type(searchField(m, kind), '   ');
		expect(m.shell.count(kind.list)).toBe(2);
		expect(rowCount(m)).toBe(2);
	});

	it('adds a trimmed record with null for an empty optional text, then closes the form and reloads with the search', async () => {
		const m = await open(kind);
		await type(searchField(m, kind), 'x');
		await click(m.button(kind.addButton));
		await kind.fill(m);
		expect(m.button('Add')).toBeDefined();
		await submit(m);

		const [sent] = argsOf(m, kind.add);
		if (kind.key === 'entry') {
			expect(sent).toEqual({ entry: { id: null, word: 'Claude', pronunciation: null, category: 'General', created_at: null } });
		} else {
			expect(sent).toEqual({ snippet: { id: null, trigger: 'my phone', output: '+1 555 0100', description: null, created_at: null } });
		}
		expect(m.q('form')).toBeNull();
		expect(argsOf(m, kind.search).at(-1)).toEqual({ query: 'x' });
	});

	it('does nothing on saving without the required texts', async () => {
		const m = await open(kind);
		await click(m.button(kind.addButton));
		if (kind.key === 'entry') {
			await kind.fill(m, { word: '   ' });
			await submit(m);
		} else {
			await kind.fill(m, { output: '  ' });
			await submit(m);
			await kind.fill(m, { trigger: ' ', output: 'text' });
			await submit(m);
		}
		expect(m.shell.count(kind.add)).toBe(0);
		expect(m.q('form')).not.toBeNull();
	});

	it('keeps the form open with what was typed when the back end refuses a duplicate, says so in words, until Cancel', async () => {
		const m = await open(kind, {
			[kind.add]: () => {
				throw kind.duplicate[0];
			}
		});
		await click(m.button(kind.addButton));
		await kind.fill(m, kind.key === 'entry' ? { word: 'Anthropic' } : { trigger: 'my email' });
		await submit(m);
		expect(m.shell.count(kind.add)).toBe(1);
		expect(m.q('form')).not.toBeNull();
		expect((m.q('form input') as HTMLInputElement).value).toBe(kind.key === 'entry' ? 'Anthropic' : 'my email');
		expect(m.q('form [role="alert"]')?.textContent).toBe(kind.duplicate[1]);
		expect(m.text()).not.toContain('UNIQUE');
		expect(m.shell.count(kind.list)).toBe(1);

		await click(m.button('Cancel'));
		expect(m.q('form')).toBeNull();
		await click(m.button(kind.addButton));
		expect(m.q('form [role="alert"]')).toBeNull();
	});

	it("shows the back end's reason for other refusals of a save", async () => {
		const m = await open(kind, { [kind.add]: () => Promise.reject('Invalid parameter name: Word too long (max 100 characters)') });
		await click(m.button(kind.addButton));
		await kind.fill(m);
		await submit(m);
		expect(m.q('form [role="alert"]')?.textContent).toBe('Word too long (max 100 characters)');
	});

	it('says when the list cannot be read instead of claiming it is empty', async () => {
		const m = await open(kind, { [kind.list]: () => Promise.reject('database is locked') });
		expect(m.text()).not.toContain(kind.empty);
		expect(m.q('[role="alert"]')?.textContent?.replace(/\s+/g, ' ').trim()).toBe(
			`Could not load your ${kind.name === 'dictionary' ? 'dictionary' : 'snippets'}. database is locked`
		);
		m.shell.answer(kind.list, kind.rows);
		await type(searchField(m, kind), ' ');
		expect(m.q('[role="alert"]')).toBeNull();
		expect(rowCount(m)).toBe(2);
	});

	it("edits a row with its own id and creation time, and 'Add' starts afresh", async () => {
		const m = await open(kind);
		await click(m.q(`[aria-label="${kind.editLabel}"]`));
		expect(m.button('Update')).toBeDefined();
		expect((m.q('form input') as HTMLInputElement).value).toBe(kind.key === 'entry' ? 'Anthropic' : 'my email');
		await submit(m);
		const [sent] = argsOf(m, kind.update) as Record<string, Record<string, unknown>>[];
		expect(sent[kind.key]).toMatchObject({ id: kind.rows[0].id, created_at: kind.rows[0].created_at });

		await click(m.q(`[aria-label="${kind.editLabel}"]`));
		await click(m.button(kind.addButton));
		expect(m.button('Add')).toBeDefined();
		expect((m.q('form input') as HTMLInputElement).value).toBe('');
	});

	it('deletes at once without asking and reloads; a failed delete leaves the list', async () => {
		const m = await open(kind);
		m.shell.answer(kind.list, [kind.rows[1]]);
		await click(m.q(`[aria-label="${kind.deleteLabel}"]`));
		expect(argsOf(m, kind.remove)).toEqual([{ id: kind.rows[0].id }]);
		expect(rowCount(m)).toBe(1);

		m.shell.answer(kind.remove, () => {
			throw 'database is locked';
		});
		await click(m.q(`[aria-label="${kind.deleteLabel}"]`));
		expect(rowCount(m)).toBe(1);
		expect(m.shell.count(kind.list)).toBe(2);
		expect(m.toastTexts()).toEqual([`Could not delete ${kind.what}: database is locked`]);
	});
});

describe('dictionary rows and form', () => {
	it('shows the pronunciation only when there is one, the category as a badge', async () => {
		const m = await open(KINDS[0]);
		const [first, second] = m.all('li');
		expect(first.querySelector('.pronunciation')?.textContent).toBe('an-throw-pick');
		expect(second.querySelector('.pronunciation')).toBeNull();
		expect(first.textContent).toContain('Companies');
	});

	it('keeps a category outside the five when an entry is edited and saved untouched', async () => {
		const m = await open(KINDS[0], { get_dictionary_entries: [{ ...ANTHROPIC, category: 'Medicine' }] });
		await click(m.q('[aria-label="Edit dictionary entry"]'));
		expect((field(m, 'Category') as unknown as HTMLSelectElement).selectedIndex).toBe(-1);
		await submit(m);
		expect(argsOf(m, 'update_dictionary_entry')[0]).toMatchObject({ entry: { category: 'Medicine' } });
	});
});

describe('snippet rows', () => {
	it('quotes the trigger and keeps the line breaks of the output', async () => {
		const m = await open(KINDS[1]);
		const second = m.all('li')[1];
		expect(second.querySelector('.trigger')?.textContent).toBe('"sign off"');
		expect(second.querySelector('.output')?.textContent).toBe('Best regards,\nJane');
		expect(second.querySelector('.description')).toBeNull();
	});
});
