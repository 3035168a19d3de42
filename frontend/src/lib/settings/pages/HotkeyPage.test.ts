import { afterEach, describe, expect, it } from 'vitest';
import { click, mountSettings, settle, unmountAll, type Mounted } from '../test-helpers';
import HotkeyPage from './HotkeyPage.svelte';

afterEach(unmountAll);

const caps = (m: Mounted) => m.all('kbd').map((k) => k.textContent);
const error = (m: Mounted) => m.q('[role="alert"]')?.textContent?.trim() ?? null;
const registering = (m: Mounted) => m.q('[role="status"]')?.textContent?.trim() ?? null;

/** A key-down as the window receives it; returns whether the page took it. */
async function key(code: string, key: string, mods = '') {
	const event = new KeyboardEvent('keydown', {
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
		const m = await mountSettings(HotkeyPage, { get_hotkey: 'Control+Alt+K' });
		expect(caps(m)).toEqual(['Ctrl', 'Alt', 'K']);
		expect(m.q('[role="img"]')).toBeNull();
		const failing = await mountSettings(HotkeyPage, { get_hotkey: () => Promise.reject('store unreadable') });
		expect(caps(failing)).toEqual(['Ctrl', '`']);
	});
});

describe('capturing a hotkey', () => {
	it('stores the combination, announces it, waits for the minibar and takes it on success', async () => {
		const m = await mountSettings(HotkeyPage, { get_hotkey: 'Alt+K' });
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
		const m = await mountSettings(HotkeyPage, { get_hotkey: 'Alt+K' });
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

	it('shows "Failed to save hotkey preference." and announces nothing when the back end refuses', async () => {
		const m = await mountSettings(HotkeyPage, { set_hotkey: () => Promise.reject('Invalid key: F13') });
		await capture(m, 'KeyJ', 'j', 'ca');
		expect(error(m)).toBe('Failed to save hotkey preference.');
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
