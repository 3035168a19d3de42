// Turning key presses into hotkey texts that the back end stores and the shortcut service can
// register, and showing hotkey texts as key caps.
import KEY_NAMES from './hotkey-keys.json';

/** Physical key (`KeyboardEvent.code`) -> the key's name in a hotkey text. */
export const KEY_BY_CODE: Readonly<Record<string, string>> = KEY_NAMES;

export const DEFAULT_SHOWN_HOTKEY = 'Control+`';

const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta', 'AltGraph', 'OS', 'Super', 'Hyper']);

export interface KeyPress {
	code: string;
	key: string;
	ctrlKey: boolean;
	altKey: boolean;
	shiftKey: boolean;
	metaKey: boolean;
}

export type CaptureStep =
	/** Keep listening: a modifier on its own, or a key without any modifier. */
	| { kind: 'wait' }
	/** Escape on its own: stop capturing, change nothing. */
	| { kind: 'cancel' }
	/** Tab (Shift+Tab): stop capturing and let the focus move on. */
	| { kind: 'leave' }
	/** A key no hotkey can use; capture goes on. */
	| { kind: 'unusable' }
	| { kind: 'combination'; hotkey: string };

/** Modifiers in the one order the page writes them, whatever order they were pressed in. */
function modifiers(press: KeyPress): string[] {
	const held: string[] = [];
	if (press.ctrlKey) held.push('Control');
	if (press.altKey) held.push('Alt');
	if (press.shiftKey) held.push('Shift');
	if (press.metaKey) held.push('Super');
	return held;
}

function keyName(press: KeyPress): string | undefined {
	// Letters follow the layout (the shortcut service finds the key that types the letter);
	// everything else the key's place, so Shift cannot turn "1" into "!" or "=" into "+".
	if (/^[a-z]$/i.test(press.key) && press.code.startsWith('Key')) return press.key.toUpperCase();
	return Object.hasOwn(KEY_BY_CODE, press.code) ? KEY_BY_CODE[press.code] : undefined;
}

export function captureStep(press: KeyPress): CaptureStep {
	if (MODIFIER_KEYS.has(press.key)) return { kind: 'wait' };
	const held = modifiers(press);
	if (press.code === 'Escape' && held.length === 0) return { kind: 'cancel' };
	if (press.code === 'Tab' && !press.ctrlKey && !press.altKey && !press.metaKey) return { kind: 'leave' };
	const name = keyName(press);
	if (held.length === 0) return { kind: 'wait' };
	if (name === undefined) return { kind: 'unusable' };
	return { kind: 'combination', hotkey: [...held, name].join('+') };
}

/** The key caps of a hotkey text: "CommandOrControl+`" shows as Ctrl and `. */
export function hotkeyCaps(hotkey: string): string[] {
	return hotkey.split('+').map((part) => part.replace('CommandOrControl', 'Ctrl').replace('Control', 'Ctrl'));
}

export const UNUSABLE_KEY = "That key can't be part of a hotkey. Use a letter, a digit, F1 to F12 or a key such as Space.";

/** What the user reads when the minibar could not register the new hotkey. */
export function registrationError(error: unknown): string {
	const text = typeof error === 'string' ? error : '';
	const lower = text.toLowerCase();
	if (text === '') return 'Failed to register hotkey. It may be in use by another application.';
	if (lower.includes('already registered') || lower.includes('in use') || lower.includes('occupied'))
		return 'This hotkey is already in use by the desktop or another application. Please choose a different combination.';
	if (lower.includes('invalid')) return 'Invalid hotkey combination. Please try a different key combination.';
	return `Failed to register hotkey: ${text}`;
}
