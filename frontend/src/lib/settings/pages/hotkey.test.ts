import { describe, expect, it } from 'vitest';
import { fakeShell } from '$lib/minibar/test-shell';
import {
	captureStep,
	hotkeyCaps,
	isRefused,
	KEY_BY_CODE,
	readHotkeyStatus,
	registrationError,
	superKeys,
	type KeyPress
} from './hotkey';

const press = (code: string, key: string, mods: string = ''): KeyPress => ({
	code,
	key,
	ctrlKey: mods.includes('c'),
	altKey: mods.includes('a'),
	shiftKey: mods.includes('s'),
	metaKey: mods.includes('m')
});

// What a press gives, as a user on a US layout makes it.
const CASES: [string, KeyPress, ReturnType<typeof captureStep>][] = [
	['Ctrl+Shift+K', press('KeyK', 'K', 'cs'), { kind: 'combination', hotkey: 'Control+Shift+K' }],
	['Ctrl+Space', press('Space', ' ', 'c'), { kind: 'combination', hotkey: 'Control+Space' }],
	['Shift held, then Ctrl, then F9', press('F9', 'F9', 'sc'), { kind: 'combination', hotkey: 'Control+Shift+F9' }],
	['Ctrl+Super+F9', press('F9', 'F9', 'cm'), { kind: 'combination', hotkey: 'Control+Super+F9' }],
	['all four modifiers', press('KeyD', 'd', 'masc'), { kind: 'combination', hotkey: 'Control+Alt+Shift+Super+D' }],
	['Shift+A', press('KeyA', 'A', 's'), { kind: 'combination', hotkey: 'Shift+A' }],
	['Ctrl+Escape', press('Escape', 'Escape', 'c'), { kind: 'combination', hotkey: 'Control+Escape' }],
	['Ctrl+Up arrow', press('ArrowUp', 'ArrowUp', 'c'), { kind: 'combination', hotkey: 'Control+Up' }],
	['Ctrl+PageDown', press('PageDown', 'PageDown', 'c'), { kind: 'combination', hotkey: 'Control+PageDown' }],
	['Ctrl+Shift+1 (types "!")', press('Digit1', '!', 'cs'), { kind: 'combination', hotkey: 'Control+Shift+1' }],
	['Ctrl+Shift+= (types "+")', press('Equal', '+', 'cs'), { kind: 'combination', hotkey: 'Control+Shift+=' }],
	['Ctrl+` (the default)', press('Backquote', '`', 'c'), { kind: 'combination', hotkey: 'Control+`' }],
	['Alt+Shift+/ (types "?")', press('Slash', '?', 'as'), { kind: 'combination', hotkey: 'Alt+Shift+/' }],
	['Ctrl+Tab', press('Tab', 'Tab', 'c'), { kind: 'combination', hotkey: 'Control+Tab' }],
	['Ctrl+F12', press('F12', 'F12', 'c'), { kind: 'combination', hotkey: 'Control+F12' }],
	// A letter follows the layout: the key that types "A" on an AZERTY keyboard sits where Q is.
	['Ctrl+A on AZERTY', press('KeyQ', 'a', 'c'), { kind: 'combination', hotkey: 'Control+A' }],
	['Ctrl alone', press('ControlLeft', 'Control', 'c'), { kind: 'wait' }],
	['Shift alone', press('ShiftRight', 'Shift', 's'), { kind: 'wait' }],
	['Super alone', press('MetaLeft', 'Meta', 'm'), { kind: 'wait' }],
	// WebKitGTK: Super shows only as held through its own key events, never in `metaKey`.
	['Super alone in WebKitGTK', press('OSLeft', 'Super'), { kind: 'wait' }],
	['Ctrl+Super+F9 in WebKitGTK', { ...press('F9', 'F9', 'c'), superHeld: true }, { kind: 'combination', hotkey: 'Control+Super+F9' }],
	['Super+F9 in WebKitGTK', { ...press('F9', 'F9'), superHeld: true }, { kind: 'combination', hotkey: 'Super+F9' }],
	['AltGr', press('AltRight', 'AltGraph', 'ca'), { kind: 'wait' }],
	['K without a modifier', press('KeyK', 'k'), { kind: 'wait' }],
	['F9 without a modifier', press('F9', 'F9'), { kind: 'wait' }],
	['Escape on its own', press('Escape', 'Escape'), { kind: 'cancel' }],
	['Tab', press('Tab', 'Tab'), { kind: 'leave' }],
	['Shift+Tab', press('Tab', 'Tab', 's'), { kind: 'leave' }],
	['Ctrl+F13', press('F13', 'F13', 'c'), { kind: 'unusable' }],
	['Ctrl+Caps Lock', press('CapsLock', 'CapsLock', 'c'), { kind: 'unusable' }],
	['Ctrl+numpad 1', press('Numpad1', '1', 'c'), { kind: 'unusable' }],
	['Caps Lock alone', press('CapsLock', 'CapsLock'), { kind: 'wait' }]
];

describe('hotkey capture', () => {
	it.each(CASES)('%s', (_, keyPress, expected) => {
		expect(captureStep(keyPress)).toEqual(expected);
	});

	// The back end's own test checks every name of this table against its validator and the
	// shortcut service; here, that capture writes no other names.
	it('writes only modifiers and key names of the shared table', () => {
		const names = new Set(Object.values(KEY_BY_CODE));
		expect(names.size).toBe(Object.keys(KEY_BY_CODE).length);
		for (const [, keyPress] of CASES) {
			const step = captureStep(keyPress);
			if (step.kind !== 'combination') continue;
			const parts = step.hotkey.split('+');
			expect(parts.length).toBeGreaterThanOrEqual(2);
			for (const modifier of parts.slice(0, -1)) expect(['Control', 'Alt', 'Shift', 'Super']).toContain(modifier);
			expect(names).toContain(parts.at(-1));
		}
	});
});

describe('hotkey display and registration errors', () => {
	it.each([
		['CommandOrControl+`', ['Ctrl', '`']],
		['Control+Alt+K', ['Ctrl', 'Alt', 'K']],
		['Super+Shift+D', ['Super', 'Shift', 'D']],
		['Alt+Space', ['Alt', 'Space']]
	])('%s shows as %j', (hotkey, caps) => {
		expect(hotkeyCaps(hotkey)).toEqual(caps);
	});

	it('shows a punctuation key as the layout prints it, where that is known', () => {
		const german = { '`': '^', '-': 'ß', '\\': '#' };
		expect(hotkeyCaps('CommandOrControl+`', german)).toEqual(['Ctrl', '^']);
		expect(hotkeyCaps('Control+Shift+-', german)).toEqual(['Ctrl', 'Shift', 'ß']);
		expect(hotkeyCaps('Alt+=', german)).toEqual(['Alt', '=']);
		expect(hotkeyCaps('Alt+K', german)).toEqual(['Alt', 'K']);
	});

	it.each([
		[undefined, 'Failed to register hotkey. It may be in use by another application.'],
		['', 'Failed to register hotkey. It may be in use by another application.'],
		[
			'HotKey already registered: Control+K',
			'This hotkey is already in use by the desktop or another application. Please choose a different combination.'
		],
		[
			'Failed to register shortcut "Alt+K": key combination is OCCUPIED',
			'This hotkey is already in use by the desktop or another application. Please choose a different combination.'
		],
		['Invalid hotkey format: Control+', 'Invalid hotkey combination. Please try a different key combination.'],
		['Unable to register hotkey: X error 10', 'Failed to register hotkey: Unable to register hotkey: X error 10']
	])('a registration error %j reads %j', (error, text) => {
		expect(registrationError(error)).toBe(text);
	});
});

describe('Super held', () => {
	it('is held from a Super key-down to its key-up or the loss of focus', () => {
		const keys = superKeys();
		keys.keydown('ControlLeft');
		expect(keys.held).toBe(false);
		keys.keydown('OSLeft');
		keys.keydown('MetaRight');
		keys.keyup('OSLeft');
		expect(keys.held).toBe(true);
		keys.keyup('MetaRight');
		expect(keys.held).toBe(false);
		keys.keydown('OSRight');
		keys.reset();
		expect(keys.held).toBe(false);
	});
});

describe('the hotkey status', () => {
	const read = (reply: unknown) => readHotkeyStatus(fakeShell({ get_hotkey_status: reply }).bridge);

	it('reads what the back end tells, and nothing from a reply of another shape', async () => {
		const taken = 'Failed to register shortcut "CommandOrControl+`": already registered';
		const status = await read({ hotkey: 'CommandOrControl+`', active: null, error: taken, key_labels: { '`': '^', x: 3 } });
		expect(status).toEqual({ hotkey: 'CommandOrControl+`', active: null, error: taken, key_labels: { '`': '^' } });
		expect(isRefused(status)).toBe(true);
		expect(await read('CommandOrControl+`')).toBeNull();
		expect(await read(() => Promise.reject('no'))).toBeNull();
	});

	it('counts as refused only when the stored hotkey is not the one in effect and a reason is known', () => {
		const status = (active: string | null, error: string | null) => ({ hotkey: 'Alt+K', active, error, key_labels: {} });
		expect(isRefused(status(null, 'in use'))).toBe(true);
		expect(isRefused(status('Alt+J', 'in use'))).toBe(true);
		expect(isRefused(status('Alt+K', null))).toBe(false);
		expect(isRefused(status(null, null))).toBe(false);
		expect(isRefused(null)).toBe(false);
	});
});
