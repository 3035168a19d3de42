// Texts the minibar derives from its state: the elapsed time, the tooltip, and what a finished
// dictation's reply means for the user.

import { heldElsewhere, namesInvalidHotkey } from '$lib/settings/pages/hotkey';

export type RecordingMode = 'PushToTalk' | 'Toggle' | 'VoiceActivated';
export type TranscriptionMode = 'Local' | 'CloudGroq' | 'CloudDeepgram';

export const DEFAULT_HOTKEY = 'CommandOrControl+`';

/** Tenths of a second after which a recording that nobody stops is stopped. */
export const AUTO_STOP_TENTHS = 1800;
/** From here on the elapsed time warns that the automatic stop is near. */
export const WARN_TENTHS = 1700;

/** Whole minutes, a colon, whole seconds in two digits: 70 tenths give "0:07". */
export function elapsedText(tenths: number): string {
	const seconds = Math.floor(Math.max(0, tenths) / 10);
	const minutes = Math.floor(seconds / 60);
	return `${minutes}:${String(seconds % 60).padStart(2, '0')}`;
}

/**
 * The hotkey as people read it: "CommandOrControl+`" shows as "Ctrl + `", and its key as the
 * keyboard's layout prints it where that is known ("Ctrl + ^" on a German keyboard).
 */
export function hotkeyDisplay(hotkey: string, labels: Readonly<Record<string, string>> = {}): string {
	const text = hotkey.replace('CommandOrControl', 'Ctrl').replace('Control', 'Ctrl').replaceAll('+', ' + ');
	const key = hotkey.split('+').at(-1) ?? '';
	return Object.hasOwn(labels, key) ? text.slice(0, text.length - key.length) + labels[key] : text;
}

export function tooltipWord(mode: string): 'Hold' | 'Press' {
	return mode === 'PushToTalk' ? 'Hold' : 'Press';
}

/**
 * Why the shortcut service refused a hotkey, in the user's words and short enough for two lines
 * of the minibar's bubble. The service says "Failed to register shortcut "<text>": " and the
 * cause, or calls a text it cannot read invalid.
 */
export function hotkeyRefusalWords(hotkey: string, error: string, labels: Readonly<Record<string, string>> = {}): string {
	const shown = hotkeyDisplay(hotkey, labels);
	const lower = error.toLowerCase();
	if (heldElsewhere(error)) return `Another program holds ${shown}.`;
	if (lower.includes('not on this keyboard')) return `This keyboard has no key for ${shown}.`;
	if (lower.includes('x11 display')) return 'Global hotkeys need an X11 desktop session.';
	if (namesInvalidHotkey(error)) return `${shown} is not a valid hotkey.`;
	const cause = error.replace(/^Failed to register shortcut(?: "[^"]*")?:\s*/, '').trim();
	if (cause === '') return `${shown} could not be registered.`;
	return `${shown} could not be registered: ${cause}${/[.!?]$/.test(cause) ? '' : '.'}`;
}

/**
 * A missing microphone, however it is found out (the start-up check, a press, the back end's
 * "recording-error"): one text, whole in two lines of the minibar's bubble.
 */
export const NO_MICROPHONE = 'No microphone found. Connect one and try again.';

/** A start error that means the chosen cloud service has no key. */
export function namesMissingKey(error: string): boolean {
	return error.includes('API key') || error.includes('not configured');
}

/**
 * A failed start that means the chosen service has no key: told so by its kind, or, for a failure
 * of no kind, by its text. A key the service refused is no missing key.
 */
export function isMissingKey(failure: Failure): boolean {
	return failure.kind === 'no_api_key' || (failure.kind === null && namesMissingKey(failure.message));
}

/** What the reply of a stop command is shaped like, as far as the page reads it. */
export interface TranscriptionResult {
	text?: unknown;
	success?: unknown;
	should_inject?: unknown;
	[key: string]: unknown;
}

export type StopOutcome =
	| { kind: 'paste'; text: string }
	| { kind: 'missing-key' }
	| { kind: 'bubble'; message: string; detail?: string }
	| { kind: 'nothing' };

export function stopOutcome(result: unknown): StopOutcome {
	if (typeof result !== 'object' || result === null) return { kind: 'nothing' };
	const { success, should_inject: shouldInject, text } = result as TranscriptionResult;
	if (typeof text !== 'string' || text === '') return { kind: 'nothing' };
	if (success === true && shouldInject === true) return { kind: 'paste', text };
	if (success !== false) return { kind: 'nothing' };
	if (text.includes('No Groq API key') || text.includes('No Deepgram API key'))
		return { kind: 'missing-key' };
	if (text.includes('Model not downloaded'))
		return { kind: 'bubble', message: 'Voice model not downloaded. Check Settings.' };
	if (text.includes('No internet')) return { kind: 'bubble', message: 'No internet. Try Local transcription.' };
	// Any other message of the back end is shown as it stands, without its brackets.
	return { kind: 'bubble', message: withoutBrackets(text), detail: text };
}

function withoutBrackets(text: string): string {
	const trimmed = text.trim();
	return trimmed.startsWith('[') && trimmed.endsWith(']') ? trimmed.slice(1, -1).trim() : trimmed;
}

/**
 * A failed command as the back end answers it: the error text, and for the failures the page
 * words for the user, their kind ("authentication_failed", "no_microphone", ...) and the service
 * that refused ("groq", "deepgram", "zonvo", "local").
 */
export interface Failure {
	message: string;
	kind: string | null;
	service: string | null;
}

export function failureOf(error: unknown): Failure {
	if (typeof error === 'object' && error !== null && !Array.isArray(error) && 'message' in error) {
		const { message, kind, service } = error as Record<string, unknown>;
		if (typeof message === 'string')
			return {
				message,
				kind: typeof kind === 'string' ? kind : null,
				service: typeof service === 'string' ? service : null
			};
	}
	return { message: errorText(error), kind: null, service: null };
}

/**
 * The failure a "streaming-status" event reports: the live connection failed under the dictation.
 * Its error text, with the kind and service the back end gives it as it does a command's failure;
 * null for the other statuses and for an error without a text.
 */
export function streamingFailure(payload: unknown): Failure | null {
	if (typeof payload !== 'object' || payload === null || Array.isArray(payload)) return null;
	const { status, error, kind, service } = payload as Record<string, unknown>;
	if (status !== 'error' || typeof error !== 'string' || error === '') return null;
	return failureOf({ message: error, kind, service });
}

const SERVICE_NAMES: Record<string, string> = {
	groq: 'Groq',
	deepgram: 'Deepgram',
	zonvo: 'the Zonvo service',
	local: 'the local model'
};

function sentence(text: string): string {
	return text.charAt(0).toUpperCase() + text.slice(1);
}

/**
 * What went wrong, in the user's words, from the failure's kind; a failure of no known kind says
 * its own text. The texts fit two lines of the minibar's toast.
 */
export function failureWords(failure: Failure): string {
	const service = SERVICE_NAMES[failure.service ?? ''] ?? 'The transcription service';
	switch (failure.kind) {
		case 'authentication_failed':
			return failure.service === 'zonvo'
				? 'The Zonvo service refused this dictation. Please try again later.'
				: `${sentence(service)} refused the API key. Check it in Settings.`;
		case 'rate_limit_exceeded':
			return `Too many requests to ${service}. Try again in a moment.`;
		case 'transcription_failed':
			return `${sentence(service)} could not transcribe this. Please try again.`;
		case 'network_error':
			return `No connection to ${service}. Check your internet connection.`;
		case 'no_api_key':
			return 'No API key. Add one in Settings.';
		case 'model_not_downloaded':
			return 'Voice model not downloaded. Check Settings.';
		case 'no_microphone':
			return NO_MICROPHONE;
		case 'no_speech':
			return 'No speech heard. Speak after the tone and try again.';
		case 'no_audio':
			return 'Nothing was recorded. Check your microphone and try again.';
		case 'already_recording':
			return 'A recording is already in progress.';
		case 'permission_denied':
			return 'Microphone access denied. Please allow microphone access in system settings.';
		case 'microphone_busy':
			return 'Microphone is in use by another application. Please close it and try again.';
		case 'key_error':
			return 'Could not press Ctrl+V to paste the text.';
	}
	return failure.message === '' ? 'Something went wrong. Please try again.' : failure.message;
}

/** Failures cross the bridge as texts or records of a text and its kind; anything else is described. */
export function errorText(error: unknown): string {
	if (typeof error === 'string') return error;
	if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string')
		return (error as { message: string }).message;
	if (error instanceof Error) return error.message;
	if (error === null || error === undefined) return '';
	try {
		return JSON.stringify(error);
	} catch {
		return String(error);
	}
}
