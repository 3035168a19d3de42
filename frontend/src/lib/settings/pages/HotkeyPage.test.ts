import { afterEach, describe, expect, it } from 'vitest';
import { click, mountSettings, settle, unmountAll, type Mounted } from '../test-helpers';
import { captureStep } from './hotkey';
import HotkeyPage from './HotkeyPage.svelte';

afterEach(unmountAll);

const caps = (m: Mounted) => m.all('kbd').map((k) => k.textContent);
const error = (m: Mounted) => m.q('[role="alert"]')?.textContent?.trim() ?? null;
const registering = (m: Mounted) => m.q('[role="status"]')?.textContent?.trim() ?? null;

/** What the back end tells of a hotkey the minibar holds, or of one it could not register. */
function status(hotkey: string, more: Record<string, unknown> = {}) {
	return { get_hotkey_status: { hotkey, active: hotkey, error: null, key_labels: {}, ...more } };
}

/** A key-down (or key-up) as the window receives it; returns whether the page took it. */
async function key(code: string, key: string, mods = '', type = 'keydown') {
	const event = new KeyboardEvent(type, {
		code,
		key,
		ctrlKey: mods.includes('c'),
		altKey: mods.includes('a'),
		shiftKey: mods.includes('s'),
		metaKey: mods.includes('m'),
		bubbles: true,
		cancelable: true
	});
	document.body.dispatchEvent(event);
	await settle();
	return event.defaultPrevented;
}

async function capture(m: Mounted, code: string, k: string, mods: string) {
	await click(m.button('Change Hotkey'));
	expect(m.q('.prompt')?.textContent).toBe('Press your new hotkey...');
	expect(await key(code, k, mods)).toBe(true);
}

describe('showing the hotkey', () => {
	it('shows the stored default as Ctrl and the backquote with the keyboard picture', async () => {
		const m = await mountSettings(HotkeyPage);
		expect(caps(m)).toEqual(['Ctrl', '`']);
		expect(m.q('[role="img"]')).not.toBeNull();
		expect(m.shell.listening('hotkey-registration-result')).toBe(true);
	});

	it('shows another hotkey without the picture, and "Control+`" when the read fails', async () => {
		const m = await mountSettings(HotkeyPage, status('Control+Alt+K'));
		expect(caps(m)).toEqual(['Ctrl', 'Alt', 'K']);
		expect(m.q('[role="img"]')).toBeNull();
		const failing = await mountSettings(HotkeyPage, { get_hotkey_status: () => Promise.reject('store unreadable') });
		expect(caps(failing)).toEqual(['Ctrl', '`']);
	});

	it('advises the modifiers the page captures, Super included', async () => {
		const m = await mountSettings(HotkeyPage);
		const every = captureStep({ code: 'KeyD', key: 'd', ctrlKey: true, altKey: true, shiftKey: true, metaKey: true });
		expect(every.kind).toBe('combination');
		const captured = every.kind === 'combination' ? every.hotkey.split('+').slice(0, -1) : [];
		expect(captured).toEqual(['Control', 'Alt', 'Shift', 'Super']);
		expect(m.all('.tip').map((t) => t.textContent)).toEqual([
			"Choose a unique combination that won't conflict with other apps.",
			`Good hotkeys use 2-3 modifiers (${captured.join(', ')}) plus a key.`
		]);
	});

	it('draws the key left of 1 as the layout prints it', async () => {
		const m = await mountSettings(HotkeyPage, status('CommandOrControl+`', { key_labels: { '`': '^', '-': 'ß' } }));
		expect(caps(m)).toEqual(['Ctrl', '^']);
		expect(m.q('[role="img"]')?.textContent).toContain('The ^ key is left of the 1 key');
	});

	it('shows the hotkey in effect and why the stored one is not, and the stored one while it is being registered', async () => {
		const taken = 'Failed to register shortcut "Control+Alt+K": the key combination is already registered by another application';
		const kept = await mountSettings(HotkeyPage, status('Control+Alt+K', { active: 'Alt+J', error: taken }));
		expect(caps(kept)).toEqual(['Alt', 'J']);
		expect(error(kept)).toBe(
			'Your hotkey Ctrl + Alt + K could not be registered. This hotkey is already in use by the desktop or another application. Please choose a different combination.'
		);

		const none = await mountSettings(HotkeyPage, status('CommandOrControl+`', { active: null, error: taken }));
		expect(caps(none)).toEqual([]);
		expect(none.q('.key-area')?.textContent?.trim()).toBe('No hotkey is active');
		expect(none.q('[role="img"]')).toBeNull();

		// The minibar has not tried yet (it is still starting): the stored one is shown.
		const starting = await mountSettings(HotkeyPage, status('Control+Alt+K', { active: null }));
		expect(caps(starting)).toEqual(['Ctrl', 'Alt', 'K']);
		expect(error(starting)).toBeNull();
	});
});

describe('capturing a hotkey', () => {
	it('stores the combination, announces it, waits for the minibar and takes it on success', async () => {
		const m = await mountSettings(HotkeyPage, status('Alt+K'));
		await capture(m, 'KeyK', 'K', 'cs');
		expect(m.shell.calls.find((c) => c.cmd === 'set_hotkey')?.args).toEqual({ hotkey: 'Control+Shift+K' });
		expect(m.shell.emittedOf('settings-changed')).toEqual([{ hotkey: 'Control+Shift+K' }]);
		expect(m.button('Change Hotkey')).toBeDefined();
		expect(registering(m)).toBe('Registering hotkey...');
		expect(caps(m)).toEqual(['Alt', 'K']);

		// The minibar's registration of another hotkey (its own at start-up) is not this one.
		m.shell.fire('hotkey-registration-result', { success: true, hotkey: 'Alt+K' });
		await settle();
		expect(registering(m)).toBe('Registering hotkey...');

		m.shell.fire('hotkey-registration-result', { success: true, hotkey: 'Control+Shift+K' });
		await settle();
		expect(registering(m)).toBeNull();
		expect(caps(m)).toEqual(['Ctrl', 'Shift', 'K']);
		expect(error(m)).toBeNull();
	});

	it('keeps the previous hotkey and shows why when the minibar cannot register the new one', async () => {
		const m = await mountSettings(HotkeyPage, status('Alt+K'));
		await capture(m, 'F9', 'F9', 'c');
		m.shell.fire('hotkey-registration-result', {
			success: false,
			hotkey: 'Control+F9',
			error: 'Failed to register shortcut "Control+F9": already registered'
		});
		await settle();
		expect(caps(m)).toEqual(['Alt', 'K']);
		expect(error(m)).toBe(
			'This hotkey is already in use by the desktop or another application. Please choose a different combination.'
		);
		expect(registering(m)).toBeNull();
	});

	it('shows "Failed to save hotkey preference" with the reason and announces nothing when the back end refuses', async () => {
		const m = await mountSettings(HotkeyPage, {
			set_hotkey: () => Promise.reject('Invalid parameter name: Invalid key: F13')
		});
		await capture(m, 'KeyJ', 'j', 'ca');
		expect(error(m)).toBe('Failed to save hotkey preference: Invalid key: F13');
		expect(m.shell.emittedOf('settings-changed')).toEqual([]);
		expect(registering(m)).toBeNull();
		expect(m.button('Change Hotkey')).toBeDefined();
		expect(caps(m)).toEqual(['Ctrl', '`']);
	});

	it('counts only the result of the last of two combinations saved before any result', async () => {
		const m = await mountSettings(HotkeyPage);
		await capture(m, 'KeyA', 'a', 'ca');
		await capture(m, 'KeyB', 'b', 'ca');
		m.shell.fire('hotkey-registration-result', { success: true, hotkey: 'Control+Alt+A' });
		await settle();
		expect(caps(m)).toEqual(['Ctrl', '`']);
		m.shell.fire('hotkey-registration-result', { success: true, hotkey: 'Control+Alt+B' });
		await settle();
		expect(caps(m)).toEqual(['Ctrl', 'Alt', 'B']);
	});

	it('waits through modifiers and plain keys, tells of unusable keys, and never traps Escape or Tab', async () => {
		const m = await mountSettings(HotkeyPage);
		// Not capturing: the page leaves every key alone.
		expect(await key('KeyK', 'k', 'c')).toBe(false);

		await click(m.button('Change Hotkey'));
		expect(await key('ControlLeft', 'Control', 'c')).toBe(true);
		expect(await key('KeyK', 'k')).toBe(true);
		expect(error(m)).toBeNull();
		expect(await key('CapsLock', 'CapsLock', 'c')).toBe(true);
		expect(error(m)).toMatch(/can't be part of a hotkey/);
		expect(m.q('.prompt')).not.toBeNull();

		expect(await key('Escape', 'Escape')).toBe(true);
		expect(m.q('.prompt')).toBeNull();
		expect(m.shell.count('set_hotkey')).toBe(0);

		await click(m.button('Change Hotkey'));
		expect(await key('Tab', 'Tab')).toBe(false);
		expect(m.q('.prompt')).toBeNull();
		expect(m.shell.count('set_hotkey')).toBe(0);

		await click(m.button('Change Hotkey'));
		await click(m.button('Cancel'));
		expect(m.q('.prompt')).toBeNull();
	});

	// WebKitGTK tells of the Super key only through its own key events: the keys pressed while it is
	// held come without `metaKey`.
	it('takes Super from its own presses and releases', async () => {
		const m = await mountSettings(HotkeyPage);
		await click(m.button('Change Hotkey'));
		expect(await key('ControlLeft', 'Control', 'c')).toBe(true);
		expect(await key('OSLeft', 'Super', 'c')).toBe(true);
		expect(await key('F9', 'F9', 'c')).toBe(true);
		expect(m.shell.calls.find((c) => c.cmd === 'set_hotkey')?.args).toEqual({ hotkey: 'Control+Super+F9' });
		await key('F9', 'F9', 'c', 'keyup');
		await key('OSLeft', 'Super', 'c', 'keyup');
		await key('ControlLeft', 'Control', '', 'keyup');

		// Super without another modifier is a hotkey of its own.
		await click(m.button('Change Hotkey'));
		await key('OSRight', 'Super');
		await key('F9', 'F9');
		expect(m.shell.calls.filter((c) => c.cmd === 'set_hotkey').at(-1)?.args).toEqual({ hotkey: 'Super+F9' });
		await key('OSRight', 'Super', '', 'keyup');

		// Released (or lost with the window's focus), Super is no longer held.
		await click(m.button('Change Hotkey'));
		await key('MetaLeft', 'Meta');
		window.dispatchEvent(new Event('blur'));
		await key('F9', 'F9', 'a');
		expect(m.shell.calls.filter((c) => c.cmd === 'set_hotkey').at(-1)?.args).toEqual({ hotkey: 'Alt+F9' });
	});

	it('stops listening to keys and results when the section goes', async () => {
		const m = await mountSettings(HotkeyPage);
		await click(m.button('Change Hotkey'));
		m.close();
		await settle();
		expect(m.shell.listenerCount()).toBe(0);
		expect(await key('KeyK', 'k', 'c')).toBe(false);
		expect(m.shell.count('set_hotkey')).toBe(0);
	});
});
