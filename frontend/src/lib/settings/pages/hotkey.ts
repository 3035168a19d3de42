// Turning key presses into hotkey texts that the back end stores and the shortcut service can
// register, and showing hotkey texts as key caps.
import type { Bridge } from '$lib/bridge';
import { isRecord } from '$lib/bridge/core';
import KEY_NAMES from './hotkey-keys.json';

/** Physical key (`KeyboardEvent.code`) -> the key's name in a hotkey text. */
export const KEY_BY_CODE: Readonly<Record<string, string>> = KEY_NAMES;

export const DEFAULT_SHOWN_HOTKEY = 'Control+`';

const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta', 'AltGraph', 'OS', 'Super', 'Hyper']);
const SUPER_CODES = new Set(['OSLeft', 'OSRight', 'MetaLeft', 'MetaRight']);

export interface KeyPress {
	code: string;
	key: string;
	ctrlKey: boolean;
	altKey: boolean;
	shiftKey: boolean;
	metaKey: boolean;
	/** A Super key is down, as its own presses and releases tell (see `superKeys`). */
	superHeld?: boolean;
}

/**
 * Whether a Super key is held, followed through its own key-down and key-up events. WebKitGTK
 * sets neither `metaKey` nor a "Meta" modifier state on the keys pressed while Super is down, so
 * the flags alone would turn Ctrl+Super+F9 into Ctrl+F9 and never see Super+F9.
 */
export function superKeys() {
	const down = new Set<string>();
	return {
		keydown(code: string) {
			if (SUPER_CODES.has(code)) down.add(code);
		},
		keyup(code: string) {
			down.delete(code);
		},
		/** The window lost the keyboard: a release may never come. */
		reset() {
			down.clear();
		},
		get held() {
			return down.size > 0;
		}
	};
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
	if (press.metaKey || press.superHeld === true) held.push('Super');
	return held;
}

function keyName(press: KeyPress): string | undefined {
	// Letters follow the layout (the shortcut service finds the key that types the letter);
	// everything else the key's place, so Shift cannot turn "1" into "!" or "=" into "+".
	if (/^[a-z]$/i.test(press.key) && press.code.startsWith('Key')) return press.key.toUpperCase();
	return Object.hasOwn(KEY_BY_CODE, press.code) ? KEY_BY_CODE[press.code] : undefined;
}

export function captureStep(press: KeyPress): CaptureStep {
	if (MODIFIER_KEYS.has(press.key) || SUPER_CODES.has(press.code)) return { kind: 'wait' };
	const held = modifiers(press);
	if (press.code === 'Escape' && held.length === 0) return { kind: 'cancel' };
	if (press.code === 'Tab' && !press.ctrlKey && !press.altKey && !press.metaKey) return { kind: 'leave' };
	const name = keyName(press);
	if (held.length === 0) return { kind: 'wait' };
	if (name === undefined) return { kind: 'unusable' };
	return { kind: 'combination', hotkey: [...held, name].join('+') };
}

/** What the keyboard's layout prints on the punctuation keys, by their names in a hotkey text. */
export type KeyLabels = Readonly<Record<string, string>>;

/**
 * The key caps of a hotkey text: "CommandOrControl+`" shows as Ctrl and `. A punctuation key is
 * the key at the place the name stands for on a US keyboard, so it shows as the current layout
 * prints it where that is known (the key left of 1 is ^ on a German keyboard).
 */
export function hotkeyCaps(hotkey: string, labels: KeyLabels = {}): string[] {
	return hotkey.split('+').map((part, i, parts) => {
		if (i === parts.length - 1 && Object.hasOwn(labels, part)) return labels[part];
		return part.replace('CommandOrControl', 'Ctrl').replace('Control', 'Ctrl');
	});
}

/** A hotkey text as one line of text: "Ctrl + `". */
export function hotkeyText(hotkey: string, labels: KeyLabels = {}): string {
	return hotkeyCaps(hotkey, labels).join(' + ');
}

/** The key left of the 1 key, whose name in a hotkey text is the backquote. */
export const LEFT_OF_ONE = '`';

/** The key of a hotkey text (its last name). */
export function hotkeyKey(hotkey: string): string {
	return hotkey.split('+').at(-1) ?? '';
}

/** What the back end tells of the hotkey (get_hotkey_status). */
export interface HotkeyStatus {
	/** The stored hotkey. */
	hotkey: string;
	/** The hotkey the minibar holds now; null while it holds none. */
	active: string | null;
	/** Why the stored hotkey could not be registered; null unless it was refused. */
	error: string | null;
	key_labels: KeyLabels;
}

function textOrNull(value: unknown): string | null {
	return typeof value === 'string' ? value : null;
}

/** The back end's hotkey status, or null when it cannot be read. */
export async function readHotkeyStatus(bridge: Bridge): Promise<HotkeyStatus | null> {
	let reply: unknown;
	try {
		reply = await bridge.invoke('get_hotkey_status');
	} catch {
		return null;
	}
	if (!isRecord(reply) || typeof reply.hotkey !== 'string') return null;
	const labels: Record<string, string> = {};
	if (isRecord(reply.key_labels)) {
		for (const [name, label] of Object.entries(reply.key_labels))
			if (typeof label === 'string' && label !== '') labels[name] = label;
	}
	return { hotkey: reply.hotkey, active: textOrNull(reply.active), error: textOrNull(reply.error), key_labels: labels };
}

/** The stored hotkey could not be registered: the user has to hear of it. */
export function isRefused(status: HotkeyStatus | null): status is HotkeyStatus & { error: string } {
	return status !== null && status.error !== null && status.active !== status.hotkey;
}

export const UNUSABLE_KEY = "That key can't be part of a hotkey. Use a letter, a digit, F1 to F12 or a key such as Space.";

/** A registration error that says another program holds the combination. */
export function heldElsewhere(error: string): boolean {
	const lower = error.toLowerCase();
	return lower.includes('already registered') || lower.includes('in use') || lower.includes('occupied');
}

/** A registration error that says the hotkey's text is no combination at all. */
export function namesInvalidHotkey(error: string): boolean {
	return error.toLowerCase().includes('invalid');
}

/** What the user reads when the minibar could not register the new hotkey. */
export function registrationError(error: unknown): string {
	const text = typeof error === 'string' ? error : '';
	if (text === '') return 'Failed to register hotkey. It may be in use by another application.';
	if (heldElsewhere(text))
		return 'This hotkey is already in use by the desktop or another application. Please choose a different combination.';
	if (namesInvalidHotkey(text)) return 'Invalid hotkey combination. Please try a different key combination.';
	return `Failed to register hotkey: ${text}`;
}

/** Why the stored hotkey does not work, in the words of the registration errors. */
export function refusalText(status: HotkeyStatus & { error: string }): string {
	return `Your hotkey ${hotkeyText(status.hotkey, status.key_labels)} could not be registered. ${registrationError(status.error)}`;
}

/** What starts a dictation instead, while the stored hotkey does not. */
export function inEffectText(status: HotkeyStatus): string {
	return status.active === null
		? 'No hotkey starts a dictation until you choose one that works.'
		: `${hotkeyText(status.active, status.key_labels)} still starts a dictation.`;
}
