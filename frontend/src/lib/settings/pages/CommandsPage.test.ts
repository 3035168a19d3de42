import { afterEach, describe, expect, it } from 'vitest';
import type { Answer } from '$lib/minibar/test-shell';
import { click, mountSettings, settle, type, unmountAll, type Mounted } from '../test-helpers';
import CommandsPage from './CommandsPage.svelte';

afterEach(() => unmountAll());

const ACTIONS = [
	['translate', 'Translate'],
	['makeformal', 'Make Formal'],
	['makecasual', 'Make Casual'],
	['fixgrammar', 'Fix Grammar'],
	['makeshorter', 'Shorten'],
	['makelonger', 'Expand'],
	['replyto', 'Reply'],
	['summarize', 'Summarize'],
	['rewrite', 'Rewrite'],
	['explainthis', 'Explain']
];

const SHORTER = {
	id: 3,
	trigger_phrase: 'make it shorter',
	action_type: 'makeshorter',
	target_language: '',
	description: 'Shorten long paragraphs',
	enabled: true,
	created_at: '2025-03-07 10:00:00'
};
const SPANISH = {
	id: 4,
	trigger_phrase: 'to spanish',
	action_type: 'translate',
	target_language: 'es',
	description: null,
	enabled: false,
	created_at: '2025-03-07 10:05:00'
};

async function open(answers: Record<string, Answer> = {}) {
	const m = await mountSettings(CommandsPage, {
		get_custom_commands: [SHORTER, SPANISH],
		get_ai_action_types: ACTIONS,
		get_privacy_mode: false,
		add_custom_command: 12,
		update_custom_command: null,
		delete_custom_command: null,
		...answers
	});
	await settle(3);
	return m;
}

const field = (m: Mounted, label: string) =>
	m.all<HTMLLabelElement>('label').find((l) => l.querySelector('.label')?.textContent === label)?.querySelector<HTMLInputElement>('input, select') ?? null;
const select = (m: Mounted) => field(m, 'Action') as unknown as HTMLSelectElement;
const argsOf = (m: Mounted, cmd: string) => m.shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

async function choose(m: Mounted, value: string) {
	const s = select(m);
	s.value = value;
	// happy-dom matches no option with ":checked", so a select binding takes the first enabled one.
	const others = [...s.options].filter((o) => o.value !== value);
	for (const option of others) option.disabled = true;
	s.dispatchEvent(new Event('change', { bubbles: true }));
	for (const option of others) option.disabled = false;
	await settle();
}

async function submit(m: Mounted) {
	m.q<HTMLFormElement>('form')?.requestSubmit();
	await settle(2);
}

describe('commands page', () => {
	it('reads the commands, then the actions, then privacy mode, and then listens for privacy changes', async () => {
		const m = await open();
		expect(m.shell.names(['get_custom_commands', 'get_ai_action_types', 'get_privacy_mode', 'plugin:event|listen'])).toEqual([
			'get_custom_commands',
			'get_ai_action_types',
			'get_privacy_mode',
			'plugin:event|listen'
		]);
		const rows = m.all('li');
		expect(rows[0].textContent).toContain('"make it shorter"');
		expect(rows[0].textContent).toContain('Shorten');
		expect(rows[0].textContent).not.toContain('Target:');
		expect(rows[1].textContent).toContain('Target: es');
		expect(rows[1].classList.contains('dim')).toBe(true);
	});

	it('adds an enabled command with summarize by default, and null for empty optional texts', async () => {
		const m = await open();
		await click(m.button('Add Command'));
		expect(select(m).value).toBe('summarize');
		await type(field(m, 'Trigger Phrase'), '  tl dr ');
		await submit(m);
		expect(argsOf(m, 'add_custom_command')).toEqual([
			{
				command: {
					id: null,
					trigger_phrase: 'tl dr',
					action_type: 'summarize',
					target_language: null,
					description: null,
					enabled: true,
					created_at: null
				}
			}
		]);
		expect(m.q('form')).toBeNull();
		expect(m.shell.count('get_custom_commands')).toBe(2);
	});

	it('asks for a language code only for translate, and drops it for other actions', async () => {
		const m = await open();
		await click(m.button('Add Command'));
		expect(field(m, 'Target Language')).toBeNull();
		await choose(m, 'translate');
		const language = field(m, 'Target Language') as HTMLInputElement;
		expect(language.placeholder).toBe('e.g., es');
		expect(language.closest('.form-field')?.textContent).toContain('two-letter language code');
		await type(language, ' de ');
		await type(field(m, 'Trigger Phrase'), 'in german');
		await choose(m, 'rewrite');
		await submit(m);
		expect(argsOf(m, 'add_custom_command')[0]).toMatchObject({ command: { action_type: 'rewrite', target_language: null } });
	});

	it("shows the back end's reason when it refuses a command, and keeps what was typed", async () => {
		const refusal = "Invalid target language 'Spanish'. Use ISO 639-1 codes (e.g., en, es, fr, de).";
		const m = await open({
			add_custom_command: () => {
				throw `Invalid parameter name: ${refusal}`;
			}
		});
		await click(m.button('Add Command'));
		await type(field(m, 'Trigger Phrase'), 'to spanish please');
		await choose(m, 'translate');
		await type(field(m, 'Target Language'), 'Spanish');
		await submit(m);
		expect(m.q('[role="alert"]')?.textContent).toBe(refusal);
		expect((field(m, 'Target Language') as HTMLInputElement).value).toBe('Spanish');

		await click(m.button('Cancel'));
		await click(m.button('Add Command'));
		expect(m.q('[role="alert"]')).toBeNull();
	});

	it('says that a command with the phrase exists instead of the database text', async () => {
		const m = await open({ add_custom_command: () => Promise.reject('UNIQUE constraint failed: custom_commands.trigger_phrase') });
		await click(m.button('Add Command'));
		await type(field(m, 'Trigger Phrase'), 'shorter');
		await submit(m);
		expect(m.q('[role="alert"]')?.textContent).toBe('A command with this phrase already exists.');
		expect(m.text()).not.toContain('UNIQUE');
	});

	it('says when switching or deleting a command is refused, and when the list cannot be read', async () => {
		const m = await open({
			update_custom_command: () => Promise.reject('database is locked'),
			delete_custom_command: () => Promise.reject('database is locked')
		});
		await click(m.all('[role="switch"]')[1]);
		await click(m.all('[aria-label="Delete command"]')[0]);
		expect(m.toastTexts()).toEqual([
			'Could not turn the command on: database is locked',
			'Could not delete the command: database is locked'
		]);

		const unread = await open({ get_custom_commands: () => Promise.reject('database is locked') });
		await settle(2);
		expect(unread.text()).not.toContain('No custom commands yet');
		expect(unread.q('[role="alert"]')?.textContent).toContain('Could not load your commands.');
	});

	it('does nothing for a trigger phrase of blanks', async () => {
		const m = await open();
		await click(m.button('Add Command'));
		await type(field(m, 'Trigger Phrase'), '   ');
		await submit(m);
		expect(m.shell.count('add_custom_command')).toBe(0);
		expect(m.q('form')).not.toBeNull();
	});

	it('sends an edited command back with its own id, enabled flag and creation time', async () => {
		const m = await open();
		await click(m.all('[aria-label="Edit command"]')[1]);
		expect(m.button('Update')).toBeDefined();
		expect((field(m, 'Target Language') as HTMLInputElement).value).toBe('es');
		await submit(m);
		expect(argsOf(m, 'update_custom_command')).toEqual([
			{ command: { ...SPANISH, target_language: 'es' } }
		]);

		// "Add Command" while editing forgets the command: the next save adds.
		await click(m.all('[aria-label="Edit command"]')[0]);
		await click(m.button('Add Command'));
		await type(field(m, 'Trigger Phrase'), 'new one');
		await submit(m);
		expect(m.shell.count('add_custom_command')).toBe(1);
	});

	it('switches a command with the record as listed, enabled inverted; deletes at once', async () => {
		const m = await open();
		await click(m.all('[role="switch"]')[1]);
		expect(argsOf(m, 'update_custom_command')).toEqual([{ command: { ...SPANISH, enabled: true } }]);
		expect(m.shell.count('get_custom_commands')).toBe(2);

		await click(m.all('[aria-label="Delete command"]')[0]);
		expect(argsOf(m, 'delete_custom_command')).toEqual([{ id: 3 }]);
		expect(m.shell.count('get_custom_commands')).toBe(3);
	});

	it('shows a missing action by its raw value and keeps summarize when the action list cannot be read', async () => {
		const m = await open({
			get_ai_action_types: () => {
				throw 'boom';
			},
			get_custom_commands: [{ ...SHORTER, action_type: 'poetry' }]
		});
		expect(m.all('li')[0].textContent).toContain('poetry');
		await click(m.button('Add Command'));
		expect(select(m).options.length).toBe(0);
		await type(field(m, 'Trigger Phrase'), 'x');
		await submit(m);
		expect(argsOf(m, 'add_custom_command')[0]).toMatchObject({ command: { action_type: 'summarize' } });
	});

	it('follows privacy mode: the add button is disabled while it is on; the rows still work', async () => {
		const m = await open({ get_privacy_mode: true });
		expect(m.button('Add Command')?.disabled).toBe(true);
		expect(m.text()).toContain('Privacy Mode');
		await click(m.all('[aria-label="Delete command"]')[0]);
		expect(m.shell.count('delete_custom_command')).toBe(1);

		m.shell.fire('settings-changed', { hotkey: 'Alt+K' });
		await settle();
		expect(m.button('Add Command')?.disabled).toBe(true);
		m.shell.fire('settings-changed', { privacyMode: false });
		await settle();
		expect(m.button('Add Command')?.disabled).toBe(false);
		expect(m.text()).not.toContain('Privacy Mode');
	});

	it('stops listening when the page goes', async () => {
		const m = await open();
		expect(m.shell.listening('settings-changed')).toBe(true);
		m.close();
		await settle();
		expect(m.shell.listening('settings-changed')).toBe(false);
	});
});
