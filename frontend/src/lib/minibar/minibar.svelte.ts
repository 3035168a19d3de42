// The minibar's dictation logic: owns the global hotkey, turns presses, releases and clicks into
// recordings, and hands finished dictations back to the back end for pasting.
import { Channel, type Bridge, type UnlistenFn } from '$lib/bridge';
import type { ToastInput, ToastStore } from '$lib/toast/toast-store.svelte';
import {
	AUTO_STOP_TENTHS,
	DEFAULT_HOTKEY,
	errorText,
	failureOf,
	failureWords,
	hotkeyRefusalWords,
	isMissingKey,
	NO_MICROPHONE,
	stopOutcome,
	streamingFailure,
	WARN_TENTHS,
	type Failure
} from './display';
import { START_TONE, STOP_TONE, type TonePlayer } from './tones';
import { readHotkeyStatus, type KeyLabels } from '$lib/settings/pages/hotkey';

export const NO_API_KEY = 'No API Key';

export const TOASTS = {
	recordingFailed: {
		variant: 'error',
		title: 'Recording failed',
		message: 'Could not start recording. Check microphone permissions and try again.',
		timeoutMs: 4500
	},
	vadFailed: {
		variant: 'error',
		title: 'Voice activated recording failed',
		message: 'Could not start voice-activated recording. Check your microphone and try again.',
		timeoutMs: 4500
	},
	stopFailed: {
		variant: 'error',
		title: 'Stop failed',
		message: 'Could not stop recording cleanly. Please try again.',
		timeoutMs: 4000
	},
	pasteFailed: {
		variant: 'error',
		title: 'Paste failed',
		message: 'Could not paste into the target app.',
		timeoutMs: 4500
	},
	settingsFailed: {
		variant: 'error',
		title: 'Could not open settings',
		message: 'Please try again.',
		timeoutMs: 3500
	}
} as const satisfies Record<string, ToastInput>;

const TICK_MS = 100;
const POLL_MS = 100;
const BUBBLE_MS = 5000;
const NO_MICROPHONE_MS = 10000;

export type DisplayState = 'idle' | 'recording' | 'streaming' | 'listening' | 'processing';

/** A hotkey of the user's that no press reaches, and why the shortcut service refused it. */
export interface HotkeyRefusal {
	hotkey: string;
	error: string;
}

/** A failed dictation as the windows are told of it ("recording-state-changed"). */
export interface DictationFailureNote {
	title: string;
	message: string;
	/** The back end's own text, when it says more than the message. */
	detail?: string;
}

/** The toast of a failure: its title and the cause in the user's words, the whole text in its tooltip. */
function failureToast(base: ToastInput, failure: Failure): ToastInput {
	const message = failureWords(failure);
	return { ...base, message, ...(failure.message !== '' && failure.message !== message ? { detail: failure.message } : {}) };
}

// One press's recording, from its start command on: whether the back end began it (null while
// the start is out), and whether it already failed (the microphone could not be opened).
interface Attempt {
	began: boolean | null;
	failed: boolean;
	streaming: boolean;
	voiceActivated: boolean;
}

export interface MinibarDeps {
	bridge: Bridge;
	toasts: ToastStore;
	tones: TonePlayer;
}

interface ShortcutMessage {
	state?: unknown;
}

function isRecord(value: unknown): value is Record<string, unknown> {
	return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function createMinibar({ bridge, toasts, tones }: MinibarDeps) {
	let hotkey = $state(DEFAULT_HOTKEY);
	let keyLabels = $state<KeyLabels>({});
	let recordingMode = $state('PushToTalk');
	let transcriptionMode = $state('Local');
	// Privacy mode makes the back end transcribe locally whatever mode is stored, and it refuses
	// live streaming then; the page has to record the plain way to match.
	let privacyMode = $state(false);
	let soundEnabled = $state(true);
	let isRecording = $state(false);
	let isVadListening = $state(false);
	let isToggleRecording = $state(false);
	let streaming = $state(false);
	let processing = $state(false);
	let tenths = $state(0);
	let errorMessage = $state<string | null>(null);
	// Set while no combination is held for the user's hotkey: nothing on the keyboard reaches
	// this page, so it has to say so until a registration succeeds.
	let refusal = $state<HotkeyRefusal | null>(null);
	let finalText = $state('');
	let interimText = $state('');
	let hover = $state(false);

	let tick: ReturnType<typeof setInterval> | null = null;
	let poll: ReturnType<typeof setInterval> | null = null;
	let pollGeneration = 0;
	let errorTimer: ReturnType<typeof setTimeout> | null = null;
	let stops: UnlistenFn[] = [];
	let destroyed = false;

	let current: Attempt | null = null;

	// The start whose key check is still out. A release (or second press) that comes meanwhile
	// withdraws it, so that a key already let go does not begin a recording nobody will stop.
	let pendingStart: object | null = null;

	// What this page holds with the global-shortcut service right now, and its channel.
	let activeHotkey: string | null = null;
	let shortcutChannel: Channel<ShortcutMessage> | null = null;
	let registrations: Promise<void> = Promise.resolve();

	const displayState = $derived<DisplayState>(
		isVadListening
			? 'listening'
			: isRecording
				? streaming
					? 'streaming'
					: 'recording'
				: processing
					? 'processing'
					: 'idle'
	);

	function effectiveTranscriptionMode(): string {
		return privacyMode ? 'Local' : transcriptionMode;
	}

	// ---- small helpers ----

	function play(tone: { frequency: number; seconds: number }) {
		if (soundEnabled) tones.play(tone.frequency, tone.seconds);
	}

	function noteOf(toast: ToastInput): DictationFailureNote {
		return { title: toast.title ?? '', message: toast.message, ...(toast.detail ? { detail: toast.detail } : {}) };
	}

	function showError(message: string, ms = BUBBLE_MS) {
		errorMessage = message;
		if (errorTimer !== null) clearTimeout(errorTimer);
		errorTimer = setTimeout(() => {
			errorMessage = null;
			errorTimer = null;
		}, ms);
	}

	/** A missing microphone is told in one message, for longer than others. */
	function tellNoMicrophone() {
		showError(NO_MICROPHONE, NO_MICROPHONE_MS);
	}

	/**
	 * Tells a failure where the user looks, and returns what the main window is told of it: a
	 * missing microphone in the bubble, as the start-up check tells it, so one cause never shows
	 * twice; anything else in a toast.
	 */
	function tell(base: ToastInput, failure: Failure): DictationFailureNote {
		if (failure.kind === 'no_microphone') {
			tellNoMicrophone();
			return { title: base.title ?? '', message: NO_MICROPHONE };
		}
		const toast = failureToast(base, failure);
		toasts.push(toast);
		return noteOf(toast);
	}

	async function attempt<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T | undefined> {
		try {
			return await bridge.invoke<T>(cmd, args);
		} catch {
			return undefined;
		}
	}

	async function emitQuietly(event: string, payload: unknown) {
		try {
			await bridge.emit(event, payload);
		} catch {
			// Nothing waits on these broadcasts.
		}
	}

	async function reportMissingKey() {
		showError(NO_API_KEY);
		await emitQuietly('navigate-to-section', { section: 'transcription' });
		await attempt('show_main_window');
	}

	function stopTick() {
		if (tick !== null) clearInterval(tick);
		tick = null;
	}

	function startTick() {
		stopTick();
		tick = setInterval(() => {
			tenths += 1;
			if (tenths >= AUTO_STOP_TENTHS) void stop();
		}, TICK_MS);
	}

	function stopPoll() {
		if (poll !== null) clearInterval(poll);
		poll = null;
		// Replies still on their way belong to a poll that has ended.
		pollGeneration += 1;
	}

	function startPoll() {
		stopPoll();
		const generation = pollGeneration;
		poll = setInterval(() => {
			bridge.invoke<unknown>('poll_vad_status').then(
				(status) => {
					if (generation !== pollGeneration) return;
					if (status === 'started' || status === 'recording') isRecording = true;
					else if (status === 'ended' && (isVadListening || isRecording)) void stop();
				},
				() => {}
			);
		}, POLL_MS);
	}

	// ---- key check, start, stop ----

	/** True when the chosen service may be used; on false nothing may start. */
	async function keyCheck(mode: string): Promise<boolean> {
		const cmd =
			mode === 'CloudGroq' ? 'has_api_key' : mode === 'CloudDeepgram' ? 'has_deepgram_api_key' : null;
		if (cmd === null) return true;
		let hasKey: unknown;
		try {
			hasKey = await bridge.invoke<boolean>(cmd);
		} catch {
			isToggleRecording = false;
			return false;
		}
		if (hasKey !== false) return true;
		isToggleRecording = false;
		await reportMissingKey();
		return false;
	}

	/** Runs the key check for a start; false when it failed or the start was withdrawn meanwhile. */
	async function claimStart(mode: string): Promise<boolean> {
		const token = {};
		pendingStart = token;
		const passed = await keyCheck(mode);
		if (pendingStart !== token) return false;
		pendingStart = null;
		return passed && !destroyed;
	}

	/** A plain or streaming recording; true when the back end began it. */
	async function start(): Promise<boolean> {
		const mode = effectiveTranscriptionMode();
		if (!(await claimStart(mode))) return false;

		stopTick();
		isRecording = true;
		tenths = 0;
		play(START_TONE);
		finalText = '';
		interimText = '';
		startTick();

		streaming = mode === 'CloudDeepgram';
		const mine: Attempt = { began: null, failed: false, streaming, voiceActivated: false };
		current = mine;
		try {
			await bridge.invoke(streaming ? 'start_streaming_recording' : 'start_recording');
		} catch (error) {
			mine.began = false;
			const failure = failureOf(error);
			// Already ended, and told, when its "recording-error" came first.
			if (!mine.failed) {
				mine.failed = true;
				tell(TOASTS.recordingFailed, failure);
				if (current === mine) {
					isRecording = false;
					streaming = false;
					isToggleRecording = false;
					stopTick();
					current = null;
				}
			}
			if (isMissingKey(failure)) await reportMissingKey();
			return false;
		}
		mine.began = true;
		if (mine.failed) {
			releaseRecorder(mine);
			return false;
		}
		await emitQuietly('recording-state-changed', { isRecording: true });
		return true;
	}

	async function vadStart(): Promise<void> {
		if (!(await claimStart(effectiveTranscriptionMode()))) return;

		stopTick();
		isVadListening = true;
		tenths = 0;
		play(START_TONE);
		startTick();

		const mine: Attempt = { began: null, failed: false, streaming: false, voiceActivated: true };
		current = mine;
		try {
			await bridge.invoke('start_vad_recording');
		} catch (error) {
			mine.began = false;
			const failure = failureOf(error);
			if (!mine.failed) {
				mine.failed = true;
				tell(TOASTS.vadFailed, failure);
				if (current === mine) {
					isVadListening = false;
					stopTick();
					current = null;
				}
			}
			if (isMissingKey(failure)) await reportMissingKey();
			return;
		}
		mine.began = true;
		if (mine.failed) {
			releaseRecorder(mine);
			return;
		}
		// A stop that came while the start was out has already ended this recording.
		if (isVadListening) startPoll();
	}

	/**
	 * The back end could not open the microphone for the running recording: the minibar leaves
	 * the recording state at once, says why, and no timer runs on.
	 */
	function abandon(mine: Attempt, failure: Failure) {
		mine.failed = true;
		current = null;
		isRecording = false;
		isVadListening = false;
		streaming = false;
		isToggleRecording = false;
		stopTick();
		stopPoll();
		const base = mine.voiceActivated ? TOASTS.vadFailed : TOASTS.recordingFailed;
		// The back end words these reports itself; a missing microphone has the page's one text.
		let note: DictationFailureNote;
		if (failure.kind === 'no_microphone') {
			note = tell(base, failure);
		} else {
			toasts.push({ ...base, message: failure.message });
			note = { title: base.title, message: failure.message };
		}
		void emitQuietly('recording-state-changed', { isRecording: false, failure: note });
		if (mine.began === true) releaseRecorder(mine);
	}

	/** The back end holds a recording whose worker has failed until it is stopped; its failure is known. */
	function releaseRecorder(mine: Attempt) {
		void bridge.invoke(mine.streaming ? 'stop_streaming_recording' : 'stop_recording').catch(() => {});
	}

	function onRecordingError(payload: unknown) {
		if (!isRecord(payload) || typeof payload.message !== 'string' || payload.message === '') return;
		const failure: Failure = {
			message: payload.message,
			kind: typeof payload.type === 'string' ? payload.type : null,
			service: null
		};
		const mine = current;
		if (mine && !mine.failed && (isRecording || isVadListening)) abandon(mine, failure);
		else if (failure.kind === 'no_microphone') tellNoMicrophone();
		else showError(failure.message);
	}

	async function stop(): Promise<void> {
		const wasActive = isRecording || isVadListening;
		const wasStreaming = streaming;
		isRecording = false;
		isVadListening = false;
		streaming = false;
		isToggleRecording = false;
		current = null;
		if (!wasActive) {
			// Nothing records: the back end would only refuse a stop. A start still in its key
			// check is withdrawn instead.
			pendingStart = null;
			return;
		}

		play(STOP_TONE);
		stopTick();
		stopPoll();
		if (!wasStreaming) processing = true;

		try {
			let result: unknown;
			try {
				result = await bridge.invoke(wasStreaming ? 'stop_streaming_recording' : 'stop_recording');
			} catch (error) {
				const note = tell(TOASTS.stopFailed, failureOf(error));
				await emitQuietly('recording-state-changed', { isRecording: false, failure: note });
				return;
			}
			const outcome = stopOutcome(result);
			const failure: DictationFailureNote | null =
				outcome.kind === 'missing-key'
					? { title: TOASTS.stopFailed.title, message: NO_API_KEY }
					: outcome.kind === 'bubble'
						? { title: TOASTS.stopFailed.title, message: outcome.message, ...(outcome.detail ? { detail: outcome.detail } : {}) }
						: null;
			try {
				await bridge.emit('recording-state-changed', { isRecording: false, result, ...(failure ? { failure } : {}) });
			} catch {
				// The dictation itself is done; it is still delivered below.
				toasts.push(TOASTS.stopFailed);
			}
			finalText = '';
			interimText = '';

			if (outcome.kind === 'paste') {
				try {
					await bridge.invoke('inject_text', { text: outcome.text });
				} catch (error) {
					toasts.push(failureToast(TOASTS.pasteFailed, failureOf(error)));
				}
			} else if (outcome.kind === 'missing-key') {
				await reportMissingKey();
			} else if (outcome.kind === 'bubble') {
				showError(outcome.message);
			}
		} finally {
			processing = false;
		}
	}

	// ---- hotkey ----

	function onShortcut(message: ShortcutMessage) {
		if (destroyed || !isRecord(message)) return;
		const state = message.state;
		switch (recordingMode) {
			case 'PushToTalk':
				if (state === 'Pressed') void start();
				else if (state === 'Released') void stop();
				return;
			case 'Toggle':
				if (state !== 'Pressed') return;
				if (isToggleRecording) {
					void stop();
				} else {
					isToggleRecording = true;
					void start();
				}
				return;
			case 'VoiceActivated':
				if (state !== 'Pressed') return;
				if (isVadListening || isRecording) void stop();
				else void vadStart();
				return;
		}
	}

	function dropChannel(channel: Channel<ShortcutMessage> | null) {
		if (channel) bridge.unregisterCallback(channel.id);
	}

	/** Takes the combination for this page; the error text when the service refuses it. */
	async function grab(text: string): Promise<string | null> {
		const channel = new Channel<ShortcutMessage>((message) => onShortcut(message), bridge);
		try {
			await bridge.invoke('plugin:global-shortcut|register', { shortcuts: [text], handler: channel });
		} catch (error) {
			dropChannel(channel);
			return errorText(error);
		}
		shortcutChannel = channel;
		activeHotkey = text;
		return null;
	}

	async function registerNow(text: string): Promise<void> {
		const previous = activeHotkey;
		// Releasing the current text also takes the combination over from an earlier load of
		// this page, which never unregisters.
		await attempt('plugin:global-shortcut|unregister', { shortcuts: [hotkey] });
		dropChannel(shortcutChannel);
		shortcutChannel = null;
		activeHotkey = null;

		const error = await grab(text);
		if (error === null) {
			hotkey = text;
			refusal = null;
			await emitQuietly('hotkey-registration-result', { success: true, hotkey: text });
			return;
		}
		// The user keeps a working hotkey: the one that was active before.
		const kept = previous !== null && (await grab(previous)) === null;
		if (!kept) refusal = { hotkey: text, error };
		await emitQuietly('hotkey-registration-result', { success: false, hotkey: text, error });
	}

	/** Registrations run one after another, so two quick changes cannot leave two grabs behind. */
	function register(text: string): Promise<void> {
		const run = registrations.then(() => registerNow(text));
		registrations = run.catch(() => {});
		return run;
	}

	// ---- events ----

	function applySettings(payload: unknown) {
		if (!isRecord(payload)) return;
		const { hotkey: nextHotkey, recordingMode: nextRecording, soundEnabled: nextSound } = payload;
		const { transcriptionMode: nextTranscription, privacyMode: nextPrivacy } = payload;
		if (typeof nextHotkey === 'string' && nextHotkey !== '') void register(nextHotkey);
		if (typeof nextRecording === 'string' && nextRecording !== '') recordingMode = nextRecording;
		if (typeof nextSound === 'boolean') {
			soundEnabled = nextSound;
			if (soundEnabled) tones.prepare();
		}
		if (typeof nextTranscription === 'string' && nextTranscription !== '')
			transcriptionMode = nextTranscription;
		if (typeof nextPrivacy === 'boolean') privacyMode = nextPrivacy;
	}

	function onTranscript(payload: unknown) {
		if (!isRecord(payload) || typeof payload.text !== 'string') return;
		if (payload.is_final === true) {
			finalText = finalText === '' ? payload.text : `${finalText} ${payload.text}`;
			interimText = '';
		} else {
			interimText = payload.text;
		}
	}

	async function subscribe(event: string, handler: (payload: unknown) => void) {
		try {
			const stopListening = await bridge.listen(event, (record) => handler(record.payload));
			if (destroyed) void stopListening().catch(() => {});
			else stops.push(stopListening);
		} catch {
			// The page works on without this event.
		}
	}

	// ---- life ----

	async function startUp(): Promise<void> {
		await attempt('load_settings');
		if (destroyed) return;

		if ((await attempt('get_onboarding_complete')) === false) await attempt('show_main_window');
		if (destroyed) return;

		if ((await attempt('check_microphone_available')) === false) tellNoMicrophone();

		const mode = await attempt('get_recording_mode');
		if (typeof mode === 'string' && mode !== '') recordingMode = mode;

		const storedHotkey = await attempt('get_hotkey');
		if (typeof storedHotkey === 'string' && storedHotkey !== '') hotkey = storedHotkey;
		if (destroyed) return;
		await register(hotkey);

		const transcription = await attempt('get_transcription_mode');
		if (typeof transcription === 'string' && transcription !== '') transcriptionMode = transcription;

		const privacy = await attempt('get_privacy_mode');
		if (typeof privacy === 'boolean') privacyMode = privacy;

		const sound = await attempt('get_sound_enabled');
		if (typeof sound === 'boolean') soundEnabled = sound;
		if (destroyed) return;

		await Promise.all([
			subscribe('recording-error', onRecordingError),
			subscribe('streaming-transcript', onTranscript),
			subscribe('streaming-status', (payload) => {
				const failure = streamingFailure(payload);
				if (failure) showError(failureWords(failure));
			}),
			subscribe('vad-speech-ended', () => {
				if (isVadListening || isRecording) void stop();
			}),
			subscribe('settings-changed', applySettings)
		]);
		// The first press then finds the audio ready (see tones.ts).
		if (soundEnabled) tones.prepare();
		// How this keyboard prints the hotkey's key, for the tooltip; read last, as nothing waits
		// on it.
		const status = await readHotkeyStatus(bridge);
		if (status !== null && !destroyed) keyLabels = status.key_labels;
	}

	/** The hotkey stays registered: the next load of the page takes it over. */
	function destroy() {
		destroyed = true;
		stopTick();
		stopPoll();
		if (errorTimer !== null) clearTimeout(errorTimer);
		errorTimer = null;
		for (const stopListening of stops) void stopListening().catch(() => {});
		stops = [];
	}

	function click() {
		if (isRecording || isVadListening) {
			void stop();
		} else if (recordingMode === 'VoiceActivated') {
			void vadStart();
		} else {
			const toggle = recordingMode === 'Toggle';
			void start().then((began) => {
				if (began && toggle && isRecording) isToggleRecording = true;
			});
		}
	}

	async function openSettings() {
		try {
			await bridge.invoke('show_main_window');
		} catch {
			toasts.push(TOASTS.settingsFailed);
		}
	}

	/** The way out of a refused hotkey: the main window on its Hotkey page. */
	async function openHotkeyPage() {
		await emitQuietly('navigate-to-section', { section: 'hotkey' });
		await openSettings();
	}

	/** A press of the primary button on the window's free area moves the window. */
	function startDragging() {
		void bridge.invoke('plugin:window|start_dragging').catch(() => {});
	}

	return {
		get hotkey() {
			return hotkey;
		},
		get keyLabels() {
			return keyLabels;
		},
		get recordingMode() {
			return recordingMode;
		},
		get transcriptionMode() {
			return transcriptionMode;
		},
		get privacyMode() {
			return privacyMode;
		},
		get soundEnabled() {
			return soundEnabled;
		},
		get isRecording() {
			return isRecording;
		},
		get isVadListening() {
			return isVadListening;
		},
		get isToggleRecording() {
			return isToggleRecording;
		},
		get streaming() {
			return streaming;
		},
		get processing() {
			return processing;
		},
		get tenths() {
			return tenths;
		},
		get nearAutoStop() {
			return tenths >= WARN_TENTHS;
		},
		get errorMessage() {
			return errorMessage;
		},
		get hotkeyRefusal() {
			return refusal;
		},
		/** What the minibar says of a refused hotkey, in the user's words; null while none is. */
		get hotkeyNotice() {
			return refusal === null ? null : hotkeyRefusalWords(refusal.hotkey, refusal.error, keyLabels);
		},
		get finalText() {
			return finalText;
		},
		get interimText() {
			return interimText;
		},
		get showTranscript() {
			return streaming && (finalText !== '' || interimText !== '');
		},
		get displayState() {
			return displayState;
		},
		get hover() {
			return hover;
		},
		set hover(value: boolean) {
			hover = value;
		},
		startUp,
		destroy,
		click,
		openSettings,
		openHotkeyPage,
		startDragging
	};
}

export type Minibar = ReturnType<typeof createMinibar>;
