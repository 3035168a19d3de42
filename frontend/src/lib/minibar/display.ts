// Texts the minibar derives from its state: the elapsed time, the tooltip, and what a finished
// dictation's reply means for the user.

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

/** The hotkey as people read it: "CommandOrControl+`" shows as "Ctrl + `". */
export function hotkeyDisplay(hotkey: string): string {
	return hotkey.replace('CommandOrControl', 'Ctrl').replace('Control', 'Ctrl').replaceAll('+', ' + ');
}

export function tooltipWord(mode: string): 'Hold' | 'Press' {
	return mode === 'PushToTalk' ? 'Hold' : 'Press';
}

/** A start error that means the chosen cloud service has no key. */
export function namesMissingKey(error: string): boolean {
	return error.includes('API key') || error.includes('not configured');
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
	| { kind: 'bubble'; message: string }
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
	return { kind: 'nothing' };
}

/** Failures cross the bridge as texts; anything else is described. */
export function errorText(error: unknown): string {
	if (typeof error === 'string') return error;
	if (error instanceof Error) return error.message;
	if (error === null || error === undefined) return '';
	try {
		return JSON.stringify(error);
	} catch {
		return String(error);
	}
}
