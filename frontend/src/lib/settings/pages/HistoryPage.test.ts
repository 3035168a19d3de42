import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Answer } from '$lib/minibar/test-shell';
import { click, mountSettings, settle, type, unmountAll, type Mounted } from '../test-helpers';
import HistoryPage from './HistoryPage.svelte';

const NOW = Date.UTC(2025, 2, 7, 12, 0, 0);
const stamp = (msAgo: number) => new Date(NOW - msAgo).toISOString().slice(0, 19).replace('T', ' ');

const entry = (id: number, fields: Record<string, unknown> = {}) => ({
	id,
	raw_text: `raw ${id}`,
	processed_text: `Processed text ${id}.`,
	context: 'Email',
	duration_ms: 2345,
	created_at: stamp(5 * 60_000),
	...fields
});

let clipboard: { writeText: ReturnType<typeof vi.fn> };

beforeEach(() => {
	vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
	vi.setSystemTime(NOW);
	clipboard = { writeText: vi.fn(() => Promise.resolve()) };
	Object.defineProperty(navigator, 'clipboard', { value: clipboard, configurable: true });
});

afterEach(() => {
	unmountAll();
	vi.useRealTimers();
});

async function open(answers: Record<string, Answer> = {}) {
	return mountSettings(HistoryPage, {
		get_history_entries: [entry(2), entry(1, { created_at: stamp(59_000), context: 'General', duration_ms: 0 })],
		delete_history_entry: null,
		clear_history: null,
		add_dictionary_entry: 5,
		...answers
	});
}

const headers = (m: Mounted) => m.all('.summary').map((s) => s.textContent?.replace(/\s+/g, ' ').trim());
const argsOf = (m: Mounted, cmd: string) => m.shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const field = (m: Mounted, label: string) =>
	m.all<HTMLLabelElement>('label').find((l) => l.querySelector('.label')?.textContent === label)?.querySelector<HTMLInputElement>('input, select') ?? null;

describe('history page', () => {
	it('shows each entry with its age, context badge and duration, and only what it has', async () => {
		const m = await open();
		expect(argsOf(m, 'get_history_entries')).toEqual([{}]);
		expect(headers(m)).toEqual(['5m ago Email 2.3s', 'Just now']);
		expect(m.all('.preview').map((p) => p.textContent)).toEqual(['Processed text 2.', 'Processed text 1.']);
	});

	it.each([
		[60_000, '1m ago'],
		[(23 * 60 + 59) * 60_000, '23h ago'],
		[604_800_000, new Date(NOW - 604_800_000).toLocaleDateString()]
	])('an entry made %i ms ago shows %s', async (ago, text) => {
		const m = await open({ get_history_entries: [entry(1, { created_at: stamp(ago) })] });
		expect(headers(m)[0]).toContain(text);
	});

	it('previews 100 code units whole and cuts the 101st', async () => {
		const hundred = 'x'.repeat(100);
		const m = await open({
			get_history_entries: [entry(1, { processed_text: hundred }), entry(2, { processed_text: `${hundred}y` })]
		});
		expect(m.all('.preview').map((p) => p.textContent)).toEqual([hundred, `${hundred}...`]);
	});

	it('shows the empty state and no clear button without entries', async () => {
		const m = await open({ get_history_entries: [] });
		expect(m.text()).toContain('No transcriptions yet');
		expect(m.button('Clear All')).toBeUndefined();
	});

	it('reloads on every history-updated and stops listening when the page goes', async () => {
		const m = await open();
		m.shell.answer('get_history_entries', [entry(3, { created_at: stamp(0) }), entry(2), entry(1)]);
		m.shell.fire('history-updated', null);
		await settle();
		expect(m.all('.entry').length).toBe(3);
		m.close();
		await settle();
		expect(m.shell.listening('history-updated')).toBe(false);
	});

	it('expands one entry at a time, with the raw text only when it differs', async () => {
		const m = await open({
			get_history_entries: [entry(2), entry(1, { raw_text: 'Processed text 1.' })]
		});
		const chevrons = () => m.all('.chevron');
		await click(chevrons()[0]);
		expect(chevrons()[0].getAttribute('aria-label')).toBe('Collapse details');
		expect(m.text()).toContain('raw 2');
		await click(m.all('.summary')[1]);
		expect(m.all('.details').length).toBe(1);
		expect(m.q('.raw')).toBeNull();
		await click(chevrons()[1]);
		expect(m.all('.details').length).toBe(0);
	});

	it("copies the processed text and marks it for 1.5 s; each copy's timer clears whichever entry is marked", async () => {
		const m = await open();
		const copyButtons = () => m.all('[title="Copy to clipboard"], [title="Copied!"]');
		await click(copyButtons()[0]);
		expect(clipboard.writeText).toHaveBeenCalledWith('Processed text 2.');
		expect(copyButtons()[0].getAttribute('aria-label')).toBe('Copied!');

		vi.advanceTimersByTime(1000);
		await click(copyButtons()[1]);
		expect(copyButtons().map((b) => b.getAttribute('aria-label'))).toEqual(['Copy to clipboard', 'Copied!']);
		vi.advanceTimersByTime(500);
		await settle();
		expect(copyButtons()[1].getAttribute('aria-label')).toBe('Copy to clipboard');
	});

	it('shows no mark when the clipboard refuses', async () => {
		clipboard.writeText.mockImplementation(() => Promise.reject(new Error('NotAllowedError')));
		const m = await open();
		await click(m.all('[title="Copy to clipboard"]')[0]);
		expect(m.all('[title="Copied!"]').length).toBe(0);
		expect(m.toastTexts()).toEqual(['Could not copy to the clipboard: NotAllowedError']);
	});

	it('deletes an expanded entry at once and reloads; a failed delete changes nothing', async () => {
		const m = await open();
		await click(m.all('.chevron')[0]);
		m.shell.answer('get_history_entries', [entry(1)]);
		await click(m.button('Delete'));
		expect(argsOf(m, 'delete_history_entry')).toEqual([{ id: 2 }]);
		expect(m.all('.entry').length).toBe(1);

		m.shell.answer('delete_history_entry', () => Promise.reject('locked'));
		await click(m.all('.chevron')[0]);
		await click(m.button('Delete'));
		expect(m.all('.entry').length).toBe(1);
		expect(m.toastTexts()).toEqual(['Could not delete the transcription: locked']);
	});

	it('says when the history cannot be read instead of claiming it is empty', async () => {
		const m = await open({ get_history_entries: () => Promise.reject('Failed to open database: file is not a database') });
		expect(m.text()).not.toContain('No transcriptions yet');
		expect(m.q('[role="alert"]')?.textContent?.replace(/\s+/g, ' ').trim()).toBe(
			'Could not load your history. Failed to open database: file is not a database'
		);
	});

	it('clears everything after the question; a failed clear keeps the question', async () => {
		const m = await open({ clear_history: () => Promise.reject('locked') });
		await click(m.button('Clear All'));
		expect(m.text()).toContain('Clear all history?');
		await click(m.button('Yes, Clear'));
		expect(m.text()).toContain('Clear all history?');
		expect(m.toastTexts()).toEqual(['Could not clear the history: locked']);
		await click(m.button('Cancel'));
		expect(m.button('Clear All')).toBeDefined();

		m.shell.answer('clear_history', null);
		m.shell.answer('get_history_entries', []);
		await click(m.button('Clear All'));
		await click(m.button('Yes, Clear'));
		expect(m.shell.count('clear_history')).toBe(2);
		expect(m.text()).toContain('No transcriptions yet');
	});

	it('while the window is hidden, history-updated only marks the list; it reloads once shown', async () => {
		const m = await open();
		const shown = (state: 'hidden' | 'visible') => {
			Object.defineProperty(document, 'visibilityState', { value: state, configurable: true });
			document.dispatchEvent(new Event('visibilitychange'));
		};
		try {
			shown('hidden');
			const loads = m.shell.count('get_history_entries');
			m.shell.answer('get_history_entries', [entry(3), entry(2), entry(1)]);
			m.shell.fire('history-updated');
			m.shell.fire('history-updated');
			await settle();
			expect(m.shell.count('get_history_entries')).toBe(loads);
			expect(m.all('.entry').length).toBe(2);
			shown('visible');
			await settle();
			expect(m.shell.count('get_history_entries')).toBe(loads + 1);
			expect(m.all('.entry').length).toBe(3);
			// Shown again with nothing new: no reload.
			shown('hidden');
			shown('visible');
			await settle();
			expect(m.shell.count('get_history_entries')).toBe(loads + 1);
		} finally {
			Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
		}
	});

	it('shows the newest reload when reloads answer out of order', async () => {
		const m = await open();
		const held = m.shell.hold('get_history_entries');
		m.shell.fire('history-updated');
		m.shell.fire('history-updated');
		await settle();
		held[1].resolve([entry(3), entry(2), entry(1)]);
		await settle();
		held[0].resolve([entry(2), entry(1)]);
		await settle();
		expect(m.all('.entry').length).toBe(3);
	});
});

describe('add to dictionary dialog', () => {
	async function openDialog(processed: string) {
		const m = await open({ get_history_entries: [entry(1, { processed_text: processed })] });
		await click(m.all('.chevron')[0]);
		await click(m.button('Add to Dictionary'));
		return m;
	}

	it('proposes the first three words and adds the entry with General', async () => {
		const m = await openDialog('  Anthropic   builds\tClaude models today ');
		expect(m.q('[role="dialog"]')).not.toBeNull();
		expect((field(m, 'Word/Phrase') as HTMLInputElement).value).toBe('Anthropic builds Claude');
		await type(field(m, 'Pronunciation (optional)'), '  ');
		m.q<HTMLFormElement>('[role="dialog"] form')?.requestSubmit();
		await settle(2);
		expect(argsOf(m, 'add_dictionary_entry')).toEqual([
			{ entry: { id: null, word: 'Anthropic builds Claude', pronunciation: null, category: 'General', created_at: null } }
		]);
		expect(m.q('[role="dialog"]')).toBeNull();
	});

	it('does nothing for an empty text, and stays open when the word is already there', async () => {
		const empty = await openDialog('');
		empty.q<HTMLFormElement>('[role="dialog"] form')?.requestSubmit();
		await settle();
		expect(empty.shell.count('add_dictionary_entry')).toBe(0);
		empty.close();

		const m = await openDialog('Kubernetes');
		m.shell.answer('add_dictionary_entry', () => Promise.reject('UNIQUE constraint failed: dictionary.word'));
		m.q<HTMLFormElement>('[role="dialog"] form')?.requestSubmit();
		await settle(2);
		expect(m.q('[role="dialog"]')).not.toBeNull();
		expect((field(m, 'Word/Phrase') as HTMLInputElement).value).toBe('Kubernetes');
		expect(m.q('[role="dialog"] [role="alert"]')?.textContent).toBe('This word is already in your dictionary.');
	});

	it('closes on the backdrop and on Escape there, but not for clicks or keys inside the box', async () => {
		const m = await openDialog('one two');
		const backdrop = () => m.q('.backdrop') as HTMLElement;
		await click(m.q('[role="dialog"] h2'));
		(m.q('[role="dialog"] input') as HTMLElement).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
		await settle();
		expect(m.q('[role="dialog"]')).not.toBeNull();

		backdrop().dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
		await settle();
		expect(m.q('[role="dialog"]')).toBeNull();

		await click(m.button('Add to Dictionary'));
		await click(backdrop());
		expect(m.q('[role="dialog"]')).toBeNull();
	});
});
