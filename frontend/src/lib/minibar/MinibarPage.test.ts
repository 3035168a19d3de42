import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createToastStore } from '$lib/toast/toast-store.svelte';
import MinibarPage from './MinibarPage.svelte';
import { fakeShell, SUCCESS_RESULT, type Answer, type FakeShell } from './test-shell';

const RECORDING_COMMANDS = [
	'has_api_key',
	'has_deepgram_api_key',
	'start_recording',
	'start_streaming_recording',
	'start_vad_recording',
	'stop_recording',
	'stop_streaming_recording',
	'inject_text'
];

const NO_KEY_TEXT = 'No API Key';

// Replies of the fake shell are promise continuations; a turn of the real event loop lets every
// one of them run.
async function settle() {
	await new Promise((resolve) => setImmediate(resolve));
	flushSync();
}

let pages: { page: ReturnType<typeof mount>; target: HTMLElement }[] = [];

async function open(answers: Record<string, Answer> = {}, existing?: FakeShell) {
	const shell = existing ?? fakeShell(answers);
	const toasts = createToastStore();
	const tones = { play: vi.fn<(frequency: number, seconds: number) => void>(), prepare: vi.fn<() => void>() };
	const target = document.createElement('div');
	document.body.append(target);
	const page = mount(MinibarPage, { target, props: { bridge: shell.bridge, toasts, tones } });
	pages.push({ page, target });
	await settle();

	const q = <T extends Element>(selector: string) => target.querySelector<T>(selector);
	return {
		shell,
		toasts,
		tones,
		target,
		button: () => q<HTMLButtonElement>('button.record-button') as HTMLButtonElement,
		badge: () => q('[data-testid="badge"]')?.textContent?.replace(/\s+/g, ' ').trim() ?? null,
		bubble: () => q('[role="alert"]')?.textContent?.trim() ?? null,
		transcript: () => q('[data-testid="live-transcript"]'),
		emblem: () => q<HTMLImageElement>('img')?.getAttribute('src'),
		toastTitles: () => toasts.toasts.map((t) => t.title),
		recording: () => shell.names(RECORDING_COMMANDS),
		close() {
			unmount(page);
			pages = pages.filter((p) => p.page !== page);
			target.remove();
		}
	};
}

type Page = Awaited<ReturnType<typeof open>>;

async function act(step: () => void) {
	step();
	await settle();
}

function toneFrequencies(page: Page) {
	return page.tones.play.mock.calls.map(([frequency]) => frequency);
}

beforeEach(() => {
	vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
});

afterEach(() => {
	for (const { page, target } of pages) {
		unmount(page);
		target.remove();
	}
	pages = [];
	vi.useRealTimers();
});

describe('start-up', () => {
	it('reads the settings in order, registers the hotkey, reports it and then listens', async () => {
		const { shell } = await open({ get_hotkey: 'Alt+Shift+D' });

		expect(shell.names().filter((n) => n !== 'plugin:event|listen')).toEqual([
			'load_settings',
			'get_onboarding_complete',
			'check_microphone_available',
			'get_recording_mode',
			'get_hotkey',
			'plugin:global-shortcut|unregister',
			'plugin:global-shortcut|register',
			'plugin:event|emit',
			'get_transcription_mode',
			'get_privacy_mode',
			'get_sound_enabled',
			'get_hotkey_status'
		]);
		expect(shell.calls.find((c) => c.cmd === 'plugin:global-shortcut|register')?.args.shortcuts).toEqual([
			'Alt+Shift+D'
		]);
		expect(shell.registered()).toEqual(['Alt+Shift+D']);
		expect(shell.emittedOf('hotkey-registration-result')).toEqual([{ success: true, hotkey: 'Alt+Shift+D' }]);
		for (const event of [
			'recording-error',
			'streaming-transcript',
			'streaming-status',
			'vad-speech-ended',
			'settings-changed'
		])
			expect(shell.listening(event)).toBe(true);
		// Listening begins only after every setting was read.
		const firstListen = shell.names().indexOf('plugin:event|listen');
		expect(firstListen).toBeGreaterThan(shell.names().indexOf('get_sound_enabled'));
	});

	it('readies the audio for the first tone at start-up, before any press', async () => {
		const page = await open();
		expect(page.tones.prepare).toHaveBeenCalledTimes(1);
		expect(page.tones.play).not.toHaveBeenCalled();
	});

	it('opens the main window before onboarding is done and warns when no microphone exists', async () => {
		const page = await open({ get_onboarding_complete: false, check_microphone_available: false });
		expect(page.shell.count('show_main_window')).toBe(1);
		expect(page.bubble()).toBe('No microphone found. Connect one and try again.');

		await vi.advanceTimersByTimeAsync(9999);
		expect(page.bubble()).not.toBeNull();
		await vi.advanceTimersByTimeAsync(1);
		flushSync();
		expect(page.bubble()).toBeNull();
	});

	it('keeps its start values when every step fails: default hotkey, Local recording without key check', async () => {
		const fail = () => {
			throw 'settings store unavailable';
		};
		const page = await open({
			load_settings: fail,
			get_onboarding_complete: fail,
			check_microphone_available: fail,
			get_recording_mode: fail,
			get_hotkey: fail,
			get_transcription_mode: fail,
			get_privacy_mode: fail,
			get_sound_enabled: fail
		});
		expect(page.shell.registered()).toEqual(['CommandOrControl+`']);
		expect(page.bubble()).toBeNull();

		await act(() => page.shell.press());
		await act(() => page.shell.release());
		expect(page.recording()).toEqual(['start_recording', 'stop_recording', 'inject_text']);
		expect(toneFrequencies(page)).toEqual([880, 440]);
	});
});

describe('hotkey table', () => {
	type Key = 'press' | 'release';
	it.each<{ mode: string; keys: Key[]; commands: string[] }>([
		{ mode: 'PushToTalk', keys: ['press'], commands: ['start_recording'] },
		{ mode: 'PushToTalk', keys: ['press', 'release'], commands: ['start_recording', 'stop_recording'] },
		{ mode: 'Toggle', keys: ['press', 'release'], commands: ['start_recording'] },
		{ mode: 'Toggle', keys: ['press', 'release', 'press', 'release'], commands: ['start_recording', 'stop_recording'] },
		{
			mode: 'Toggle',
			keys: ['press', 'release', 'press', 'release', 'press'],
			commands: ['start_recording', 'stop_recording', 'start_recording']
		},
		{ mode: 'VoiceActivated', keys: ['press', 'release'], commands: ['start_vad_recording'] },
		{ mode: 'VoiceActivated', keys: ['press', 'release', 'press'], commands: ['start_vad_recording', 'stop_recording'] },
		{ mode: 'Bogus', keys: ['press', 'release', 'press'], commands: [] }
	])('$mode: $keys -> $commands', async ({ mode, keys, commands }) => {
		const page = await open({ get_recording_mode: mode, get_transcription_mode: 'Local' });
		for (const key of keys) await act(() => (key === 'press' ? page.shell.press() : page.shell.release()));
		expect(page.shell.names(RECORDING_COMMANDS.filter((c) => c !== 'inject_text'))).toEqual(commands);
	});

	it('a changed recording mode leaves the running recording alone and reads the next key under the new mode', async () => {
		const page = await open({ get_recording_mode: 'Toggle', get_transcription_mode: 'Local' });
		await act(() => page.shell.press());
		await act(() => page.shell.fire('settings-changed', { recordingMode: 'PushToTalk' }));
		expect(page.button().getAttribute('aria-label')).toBe('Stop recording');
		await act(() => page.shell.release());
		expect(page.recording()).toEqual(['start_recording', 'stop_recording', 'inject_text']);
	});
});

describe('click on the record button', () => {
	it.each<{ mode: string; clicks: number; commands: string[] }>([
		{ mode: 'PushToTalk', clicks: 1, commands: ['start_recording'] },
		{ mode: 'PushToTalk', clicks: 2, commands: ['start_recording', 'stop_recording'] },
		{ mode: 'Toggle', clicks: 2, commands: ['start_recording', 'stop_recording'] },
		{ mode: 'VoiceActivated', clicks: 1, commands: ['start_vad_recording'] },
		{ mode: 'VoiceActivated', clicks: 2, commands: ['start_vad_recording', 'stop_recording'] }
	])('$mode, $clicks click(s): $commands', async ({ mode, clicks, commands }) => {
		const page = await open({ get_recording_mode: mode, get_transcription_mode: 'Local' });
		for (let i = 0; i < clicks; i++) await act(() => page.button().click());
		expect(page.shell.names(RECORDING_COMMANDS.filter((c) => c !== 'inject_text'))).toEqual(commands);
	});

	it('in the Toggle mode a clicked recording is stopped by the next hotkey press', async () => {
		const page = await open({ get_recording_mode: 'Toggle', get_transcription_mode: 'Local' });
		await act(() => page.button().click());
		await act(() => page.shell.press());
		expect(page.shell.names(['start_recording', 'stop_recording'])).toEqual(['start_recording', 'stop_recording']);
	});

	it('a right-click opens the settings and says so when that fails', async () => {
		const page = await open();
		const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
		await act(() => page.button().dispatchEvent(menu));
		expect(menu.defaultPrevented).toBe(true);
		expect(page.shell.count('show_main_window')).toBe(1);
		expect(page.toasts.toasts).toEqual([]);

		page.shell.answer('show_main_window', () => {
			throw 'Main window not found';
		});
		await act(() => page.button().dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })));
		expect(page.toasts.toasts).toMatchObject([
			{ variant: 'error', title: 'Could not open settings', message: 'Please try again.', timeoutMs: 3500 }
		]);
	});

	it('a press on the free area drags the window; the button and double presses do not', async () => {
		const page = await open();
		const area = page.target.querySelector('.minibar') as HTMLElement;
		await act(() => area.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 })));
		await act(() => area.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 2 })));
		await act(() => area.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 2, detail: 1 })));
		await act(() => page.button().dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 })));
		expect(page.shell.count('plugin:window|start_dragging')).toBe(1);
	});

	it('a press on the button that moves drags the window instead of clicking', async () => {
		const page = await open({ get_transcription_mode: 'Local' });
		const at = (type: string, x: number, buttons = 1) =>
			page.button().dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, buttons, detail: 1, screenX: x, screenY: 500 }));
		await act(() => at('mousedown', 100));
		await act(() => at('mousemove', 103));
		expect(page.shell.count('plugin:window|start_dragging')).toBe(0);
		await act(() => at('mousemove', 108));
		await act(() => at('mousemove', 140));
		await act(() => at('click', 140, 0));
		expect(page.shell.count('plugin:window|start_dragging')).toBe(1);
		expect(page.recording()).toEqual([]);

		// A press that stays put is a click; so is one whose button was already up when it moved.
		await act(() => at('mousedown', 140));
		await act(() => at('mousemove', 141));
		await act(() => at('click', 141, 0));
		await act(() => at('mousedown', 141));
		await act(() => at('mousemove', 180, 0));
		await act(() => at('click', 180, 0));
		expect(page.shell.count('plugin:window|start_dragging')).toBe(1);
		expect(page.shell.names(['start_recording', 'stop_recording'])).toEqual(['start_recording', 'stop_recording']);
	});
});

describe('key check', () => {
	it.each<{ mode: string; answers: Record<string, Answer>; check: string[]; start: string | null }>([
		{ mode: 'CloudGroq', answers: { has_api_key: true }, check: ['has_api_key'], start: 'start_recording' },
		// The service's own endpoint transcribes without an own key, so the back end answers true.
		{ mode: 'CloudDeepgram', answers: { has_deepgram_api_key: true }, check: ['has_deepgram_api_key'], start: 'start_streaming_recording' },
		{ mode: 'Local', answers: {}, check: [], start: 'start_recording' },
		{ mode: 'Whatever', answers: {}, check: [], start: 'start_recording' }
	])('$mode passes after $check', async ({ mode, answers, check, start }) => {
		const page = await open({ get_transcription_mode: mode, ...answers });
		await act(() => page.shell.press());
		expect(page.recording()).toEqual([...check, start]);
		expect(toneFrequencies(page)).toEqual([880]);
	});

	it.each([
		['CloudGroq', 'has_api_key'],
		['CloudDeepgram', 'has_deepgram_api_key']
	])('%s without a key: no tone, "No API Key", the main window opens on the transcription section', async (mode, check) => {
		const page = await open({ get_transcription_mode: mode, [check]: false });
		await act(() => page.shell.press());

		expect(page.recording()).toEqual([check]);
		expect(page.tones.play).not.toHaveBeenCalled();
		expect(page.bubble()).toBe(NO_KEY_TEXT);
		expect(page.shell.emittedOf('navigate-to-section')).toEqual([{ section: 'transcription' }]);
		const names = page.shell.names();
		expect(names.lastIndexOf('plugin:event|emit')).toBeLessThan(names.indexOf('show_main_window'));
		expect(page.button().getAttribute('aria-label')).toBe('Start recording');

		await vi.advanceTimersByTimeAsync(5000);
		flushSync();
		expect(page.bubble()).toBeNull();
	});

	it('a failing key command stops the start silently', async () => {
		const page = await open({
			has_api_key: () => {
				throw 'poisoned lock: another task failed inside';
			}
		});
		await act(() => page.shell.press());
		expect(page.recording()).toEqual(['has_api_key']);
		expect(page.bubble()).toBeNull();
		expect(page.tones.play).not.toHaveBeenCalled();
		expect(page.shell.count('show_main_window')).toBe(0);
	});

	it('in the Toggle mode a refused start leaves the next press starting again', async () => {
		const page = await open({ get_recording_mode: 'Toggle', has_api_key: false });
		await act(() => page.shell.press());
		page.shell.answer('has_api_key', true);
		await act(() => page.shell.press());
		expect(page.recording()).toEqual(['has_api_key', 'has_api_key', 'start_recording']);
	});

	it('follows a changed transcription mode for the next start', async () => {
		const page = await open({ get_transcription_mode: 'Local' });
		await act(() => page.shell.fire('settings-changed', { transcriptionMode: 'CloudDeepgram' }));
		await act(() => page.shell.press());
		expect(page.recording()).toEqual(['has_deepgram_api_key', 'start_streaming_recording']);
	});
});

describe('start', () => {
	it('shows the recording state, counts and tells every window', async () => {
		const page = await open();
		expect(page.emblem()).toBe('/zonvo-idle.png');
		await act(() => page.shell.press());
		expect(page.emblem()).toBe('/zonvo-recording.png');
		expect(page.button().getAttribute('aria-label')).toBe('Stop recording');
		expect(page.button().classList.contains('state-recording')).toBe(true);
		expect(page.badge()).toBe('0:00');
		expect(page.shell.emittedOf('recording-state-changed')).toEqual([{ isRecording: true }]);

		await vi.advanceTimersByTimeAsync(7000);
		flushSync();
		expect(page.badge()).toBe('0:07');
	});

	it('the start tone sounds before the start command is sent', async () => {
		const page = await open();
		let toneBeforeStart = false;
		page.shell.answer('start_recording', () => {
			toneBeforeStart = page.tones.play.mock.calls.length === 1;
			return null;
		});
		await act(() => page.shell.press());
		expect(toneBeforeStart).toBe(true);
		expect(page.tones.play).toHaveBeenCalledWith(880, 0.1);
	});

	const ALREADY = { message: 'Already recording', kind: 'already_recording' };
	it.each([
		['start_recording', 'CloudGroq', ALREADY, 'Recording failed', 'A recording is already in progress.', false],
		['start_streaming_recording', 'CloudDeepgram', 'Deepgram API key not configured', 'Recording failed', 'Deepgram API key not configured', true],
		['start_vad_recording', 'Local', ALREADY, 'Voice activated recording failed', 'A recording is already in progress.', false],
		['start_vad_recording', 'CloudGroq', 'Groq API key not configured', 'Voice activated recording failed', 'Groq API key not configured', true],
		[
			'start_streaming_recording',
			'CloudDeepgram',
			{ message: 'WebSocket error: Connection failed: HTTP error: 401 Unauthorized', kind: 'authentication_failed', service: 'deepgram' },
			'Recording failed',
			'Deepgram refused the API key. Check it in Settings.',
			false
		],
		[
			'start_streaming_recording',
			'CloudDeepgram',
			{ message: 'WebSocket error: Invalid API key: failed to parse header value', kind: 'authentication_failed', service: 'deepgram' },
			'Recording failed',
			'Deepgram refused the API key. Check it in Settings.',
			false
		],
		[
			'start_streaming_recording',
			'CloudDeepgram',
			{ message: 'WebSocket error: Connection failed: HTTP error: 429 Too Many Requests', kind: 'rate_limit_exceeded', service: 'deepgram' },
			'Recording failed',
			'Too many requests to Deepgram. Try again in a moment.',
			false
		],
		[
			'start_streaming_recording',
			'CloudDeepgram',
			{ message: 'WebSocket error: Connection failed: IO error: Connection refused', kind: 'network_error', service: 'deepgram' },
			'Recording failed',
			'No connection to Deepgram. Check your internet connection.',
			false
		],
		[
			'start_streaming_recording',
			'CloudDeepgram',
			{ message: 'Deepgram API key not configured', kind: 'no_api_key', service: 'deepgram' },
			'Recording failed',
			'No API key. Add one in Settings.',
			true
		]
	])('%s failing in %s with %o: toast "%s" naming the cause, back to idle', async (cmd, mode, error, title, message, missingKey) => {
		const page = await open({
			get_transcription_mode: mode,
			get_recording_mode: cmd === 'start_vad_recording' ? 'VoiceActivated' : 'PushToTalk',
			[cmd]: () => {
				throw error;
			}
		});
		await act(() => page.shell.press());

		expect(page.toasts.toasts).toMatchObject([{ variant: 'error', title, message, timeoutMs: 4500 }]);
		expect(toneFrequencies(page)).toEqual([880]);
		expect(page.button().getAttribute('aria-label')).toBe('Start recording');
		expect(page.badge()).toBeNull();
		expect(page.bubble()).toBe(missingKey ? NO_KEY_TEXT : null);
		expect(page.shell.emittedOf('navigate-to-section')).toEqual(missingKey ? [{ section: 'transcription' }] : []);
		expect(page.shell.emittedOf('recording-state-changed')).toEqual([]);

		// The tick is gone: nothing counts and nothing stops by itself later.
		await vi.advanceTimersByTimeAsync(200_000);
		expect(page.shell.count('stop_recording')).toBe(0);
	});

	it('a "recording-error" of the failed start is its one toast, not a second message beside it', async () => {
		const page = await open({ get_transcription_mode: 'Local' });
		page.shell.answer('start_recording', () => {
			page.shell.fire('recording-error', { type: 'already_recording', message: 'A recording is already in progress.' });
			throw ALREADY;
		});
		await act(() => page.shell.press());
		expect(page.bubble()).toBeNull();
		expect(page.toasts.toasts).toMatchObject([{ title: 'Recording failed', message: 'A recording is already in progress.' }]);
		// Another recording runs in the back end: it is not this page's to stop.
		expect(page.shell.count('stop_recording')).toBe(0);
	});
});

describe('no microphone', () => {
	// What the back end says, and what the minibar says of it.
	const NO_MIC = 'No microphone found. Please connect a microphone and try again.';
	const NO_MIC_WORDS = 'No microphone found. Connect one and try again.';
	const NO_MIC_STOP = { message: 'No input device available', kind: 'no_microphone' };

	it.each([
		['PushToTalk', 'start_recording', 'stop_recording', 'Recording failed'],
		['Toggle', 'start_recording', 'stop_recording', 'Recording failed'],
		['VoiceActivated', 'start_vad_recording', 'stop_recording', 'Voice activated recording failed']
	])('in %s the minibar leaves the recording state as soon as the back end reports it', async (mode, start, stop, title) => {
		const page = await open({ get_recording_mode: mode, get_transcription_mode: 'Local', [stop]: () => { throw NO_MIC_STOP; } });
		await act(() => page.shell.press());
		expect(page.emblem()).toBe('/zonvo-recording.png');
		await vi.advanceTimersByTimeAsync(300);

		await act(() => page.shell.fire('recording-error', { type: 'no_microphone', message: NO_MIC }));
		expect(page.emblem()).toBe('/zonvo-idle.png');
		expect(page.badge()).toBeNull();
		expect(page.button().getAttribute('aria-label')).toBe('Start recording');
		expect(page.bubble()).toBe(NO_MIC_WORDS);
		expect(page.toasts.toasts).toEqual([]);
		// The failed recording is collected quietly; the main window hears why.
		expect(page.shell.count(stop)).toBe(1);
		expect(page.shell.emittedOf('recording-state-changed').at(-1)).toEqual({
			isRecording: false,
			failure: { title, message: NO_MIC_WORDS }
		});

		// Letting go of the key brings no "Stop failed", and no timer runs on.
		if (mode === 'PushToTalk') await act(() => page.shell.release());
		expect(page.toastTitles()).toEqual([]);
		await vi.advanceTimersByTimeAsync(200_000);
		expect(page.badge()).toBeNull();
		expect(page.shell.count(stop)).toBe(1);
		expect(toneFrequencies(page)).toEqual([880]);
	});

	it('a report that comes before the start is answered still ends the recording, once', async () => {
		const page = await open({ get_transcription_mode: 'Local', stop_recording: () => { throw NO_MIC_STOP; } });
		const starts = page.shell.hold('start_recording');
		await act(() => page.shell.press());
		await act(() => page.shell.fire('recording-error', { type: 'no_microphone', message: NO_MIC }));
		expect(page.emblem()).toBe('/zonvo-idle.png');
		expect(page.shell.count('stop_recording')).toBe(0);

		starts[0].resolve(null);
		await settle();
		expect(page.shell.count('stop_recording')).toBe(1);
		expect(page.bubble()).toBe(NO_MIC_WORDS);
		expect(page.toastTitles()).toEqual([]);
		expect(page.shell.emittedOf('recording-state-changed')).toEqual([
			{ isRecording: false, failure: { title: 'Recording failed', message: NO_MIC_WORDS } }
		]);
		await act(() => page.shell.release());
		expect(page.toastTitles()).toEqual([]);
	});

	it('while idle a report only shows in the bubble', async () => {
		const page = await open();
		await act(() => page.shell.fire('recording-error', { type: 'no_microphone', message: NO_MIC }));
		expect(page.bubble()).toBe(NO_MIC_WORDS);
		expect(page.toasts.toasts).toEqual([]);
		expect(page.shell.count('stop_recording')).toBe(0);
	});

	// The start-up check has said it already: a press tells it again in the same one message,
	// worded the same, for as long again, however the back end reports it.
	it.each([
		['the report comes before the refused start', true],
		['the refused start comes before the report', false]
	])('a press at start-up without a microphone: one message, the same words (%s)', async (_name, reportFirst) => {
		const page = await open({ check_microphone_available: false, get_transcription_mode: 'Local' });
		expect(page.bubble()).toBe(NO_MIC_WORDS);
		await vi.advanceTimersByTimeAsync(6000);
		page.shell.answer('start_recording', () => {
			if (reportFirst) page.shell.fire('recording-error', { type: 'no_microphone', message: NO_MIC });
			else setTimeout(() => page.shell.fire('recording-error', { type: 'no_microphone', message: NO_MIC }), 0);
			throw NO_MIC_STOP;
		});
		await act(() => page.shell.press());
		await vi.advanceTimersByTimeAsync(0);
		await act(() => page.shell.release());
		expect(page.bubble()).toBe(NO_MIC_WORDS);
		expect(page.toasts.toasts).toEqual([]);
		expect(document.documentElement.classList.contains('minibar-bubble')).toBe(true);

		await vi.advanceTimersByTimeAsync(9900);
		flushSync();
		expect(page.bubble()).toBe(NO_MIC_WORDS);
		await vi.advanceTimersByTimeAsync(100);
		flushSync();
		expect(page.bubble()).toBeNull();
		expect(page.toasts.toasts).toEqual([]);
	});

	it('a stop refused for want of a microphone says so in the same one message', async () => {
		const page = await open({ stop_recording: () => { throw NO_MIC_STOP; } });
		await act(() => page.shell.press());
		await act(() => page.shell.release());
		expect(page.bubble()).toBe(NO_MIC_WORDS);
		expect(page.toasts.toasts).toEqual([]);
		expect(page.shell.emittedOf('recording-state-changed').at(-1)).toEqual({
			isRecording: false,
			failure: { title: 'Stop failed', message: NO_MIC_WORDS }
		});
	});
});

describe('stop', () => {
	async function dictate(reply: unknown, answers: Record<string, Answer> = {}) {
		const page = await open({ stop_recording: reply, ...answers });
		await act(() => page.shell.press());
		await act(() => page.shell.release());
		return page;
	}

	const failed = (text: string) => ({ ...SUCCESS_RESULT, text, raw_text: '', success: false, should_inject: false });

	it.each<{ name: string; reply: unknown; pasted: string | null; bubble: string | null; settings: boolean }>([
		{ name: 'a transcript is pasted', reply: SUCCESS_RESULT, pasted: 'Hello world.', bubble: null, settings: false },
		{ name: 'an empty transcript pastes nothing', reply: { ...SUCCESS_RESULT, text: '' }, pasted: null, bubble: null, settings: false },
		{ name: 'a command is not pasted', reply: { ...SUCCESS_RESULT, text: 'delete that', was_command: true, should_inject: false }, pasted: null, bubble: null, settings: false },
		{ name: 'no Groq key', reply: failed('[No Groq API key configured - go to Settings]'), pasted: null, bubble: NO_KEY_TEXT, settings: true },
		{ name: 'no Deepgram key', reply: failed('[No Deepgram API key configured - go to Settings]'), pasted: null, bubble: NO_KEY_TEXT, settings: true },
		{ name: 'no model', reply: failed('[Model not downloaded - go to Settings]'), pasted: null, bubble: 'Voice model not downloaded. Check Settings.', settings: false },
		{ name: 'no internet', reply: failed('[No internet connection. Try switching to Local transcription in Settings]'), pasted: null, bubble: 'No internet. Try Local transcription.', settings: false },
		{ name: 'another failure shows its own text', reply: failed('[AI Command failed: no network]'), pasted: null, bubble: 'AI Command failed: no network', settings: false }
	])('$name', async ({ reply, pasted, bubble, settings }) => {
		const page = await dictate(reply);

		// A failed dictation is announced with what the user was told, for the main window.
		const failure = bubble === null ? {} : { failure: expect.objectContaining({ title: 'Stop failed', message: bubble }) };
		expect(page.shell.emittedOf('recording-state-changed')).toEqual([
			{ isRecording: true },
			{ isRecording: false, result: reply, ...failure }
		]);
		const injected = page.shell.calls.filter((c) => c.cmd === 'inject_text').map((c) => c.args.text);
		expect(injected).toEqual(pasted === null ? [] : [pasted]);
		expect(page.bubble()).toBe(bubble);
		expect(page.shell.count('show_main_window')).toBe(settings ? 1 : 0);
		expect(page.shell.emittedOf('navigate-to-section')).toEqual(settings ? [{ section: 'transcription' }] : []);
		expect(page.toasts.toasts).toEqual([]);
		expect(toneFrequencies(page)).toEqual([880, 440]);
		expect(page.tones.play).toHaveBeenLastCalledWith(440, 0.15);
		expect(page.badge()).toBeNull();

		// The result is announced before anything is pasted.
		const names = page.shell.names();
		if (pasted !== null) expect(names.lastIndexOf('plugin:event|emit')).toBeLessThan(names.indexOf('inject_text'));
	});

	const record = (message: string, kind: string, service?: string) => ({ message, kind, ...(service ? { service } : {}) });
	it.each([
		[
			'Groq refuses the key',
			record('Authentication failed: Invalid API key: Invalid API Key', 'authentication_failed', 'groq'),
			'Groq refused the API key. Check it in Settings.'
		],
		[
			'Groq limits the rate',
			record('Rate limit exceeded: Rate limit exceeded. Please wait before trying again: slow down', 'rate_limit_exceeded', 'groq'),
			'Too many requests to Groq. Try again in a moment.'
		],
		[
			'Groq fails',
			record('Transcription failed: Server error (500 Internal Server Error): boom', 'transcription_failed', 'groq'),
			'Groq could not transcribe this. Please try again.'
		],
		['no speech was heard', record('No audio recorded - no speech detected', 'no_speech'), 'No speech heard. Speak after the tone and try again.'],
		['a failure of no known kind', 'Failed to receive result: receiving on a closed channel', 'Failed to receive result: receiving on a closed channel']
	])('a failed stop command shows "Stop failed" naming the cause: %s', async (_name, error, message) => {
		const page = await dictate(() => {
			throw error;
		});
		const detail = typeof error === 'string' ? undefined : error.message;
		expect(page.toasts.toasts).toEqual([
			expect.objectContaining({ variant: 'error', title: 'Stop failed', message, timeoutMs: 4000, ...(detail ? { detail } : {}) })
		]);
		if (!detail) expect(page.toasts.toasts[0].detail).toBeUndefined();
		expect(page.shell.emittedOf('recording-state-changed')).toEqual([
			{ isRecording: true },
			{ isRecording: false, failure: { title: 'Stop failed', message, ...(detail ? { detail } : {}) } }
		]);
		expect(page.badge()).toBeNull();
		expect(page.bubble()).toBeNull();
	});

	// The focus is never the cause: a paste into no window fails nowhere.
	it.each<[string, unknown, string, string | undefined]>([
		[
			'keys that could not be sent',
			{ message: 'Key error: the X server has no XTEST extension', kind: 'key_error' },
			'Could not press Ctrl+V to paste the text.',
			'Key error: the X server has no XTEST extension'
		],
		['a clipboard that could not be set', 'Failed to set clipboard: no display', 'Failed to set clipboard: no display', undefined]
	])('a failed paste shows "Paste failed" naming its cause: %s', async (_name, error, message, detail) => {
		const page = await dictate(SUCCESS_RESULT, {
			inject_text: () => {
				throw error;
			}
		});
		expect(page.toasts.toasts).toEqual([
			expect.objectContaining({ variant: 'error', title: 'Paste failed', message, timeoutMs: 4500, ...(detail ? { detail } : {}) })
		]);
		expect(page.toasts.toasts[0].detail).toBe(detail);
	});

	it('shows "Processing..." until the reply and the paste are done', async () => {
		const page = await open();
		const stops = page.shell.hold('stop_recording');
		const pastes = page.shell.hold('inject_text');
		await act(() => page.shell.press());
		await act(() => page.shell.release());

		expect(page.badge()).toBe('Processing...');
		expect(page.button().classList.contains('state-processing')).toBe(true);
		expect(page.emblem()).toBe('/zonvo-idle.png');
		stops[0].resolve(SUCCESS_RESULT);
		await settle();
		expect(page.badge()).toBe('Processing...');
		pastes[0].resolve(null);
		await settle();
		expect(page.badge()).toBeNull();
	});

	it('a start made while a reply is awaited proceeds and shows its own time', async () => {
		const page = await open();
		const stops = page.shell.hold('stop_recording');
		await act(() => page.shell.press());
		await act(() => page.shell.release());
		await act(() => page.shell.press());
		expect(page.badge()).toBe('0:00');
		expect(page.shell.count('start_recording')).toBe(2);

		stops[0].resolve(SUCCESS_RESULT);
		await settle();
		expect(page.badge()).toBe('0:00');
		expect(page.button().getAttribute('aria-label')).toBe('Stop recording');
	});
});

describe('streaming', () => {
	async function streamingPage() {
		const page = await open({ get_transcription_mode: 'CloudDeepgram' });
		await act(() => page.shell.press());
		return page;
	}

	it('shows the live transcript, final segments joined by a blank, the interim one dimmed', async () => {
		const page = await streamingPage();
		expect(page.transcript()).toBeNull();

		await act(() => page.shell.fire('streaming-transcript', { text: 'Hello', is_final: false }));
		expect(page.transcript()?.querySelector('.interim-text')?.textContent).toBe('Hello');

		await act(() => page.shell.fire('streaming-transcript', { text: 'Hello there.', is_final: true }));
		await act(() => page.shell.fire('streaming-transcript', { text: 'How are', is_final: false }));
		await act(() => page.shell.fire('streaming-transcript', { text: 'How are you?', is_final: true }));
		await act(() => page.shell.fire('streaming-transcript', { text: 'Fine', is_final: false }));
		expect(page.transcript()?.querySelector('.final-text')?.textContent).toBe('Hello there. How are you?');
		expect(page.transcript()?.querySelector('.interim-text')?.textContent).toBe('Fine');
		expect(page.button().classList.contains('state-streaming')).toBe(true);
	});

	it('stops with the streaming command, without "Processing...", even after the mode changed', async () => {
		const page = await streamingPage();
		const stops = page.shell.hold('stop_streaming_recording');
		await act(() => page.shell.fire('streaming-transcript', { text: 'Hi', is_final: true }));
		await act(() => page.shell.fire('settings-changed', { transcriptionMode: 'Local' }));
		await act(() => page.shell.release());

		expect(page.badge()).toBeNull();
		expect(page.transcript()).toBeNull();
		stops[0].resolve(SUCCESS_RESULT);
		await settle();
		expect(page.recording()).toEqual(['has_deepgram_api_key', 'start_streaming_recording', 'stop_streaming_recording', 'inject_text']);
	});

	it('a "streaming-status" error says its cause in the words of its kind, else its text; other statuses say nothing', async () => {
		const page = await streamingPage();
		await act(() => page.shell.fire('streaming-status', { status: 'connected' }));
		await act(() => page.shell.fire('streaming-status', { status: 'error', error: '' }));
		expect(page.bubble()).toBeNull();
		await act(() => page.shell.fire('streaming-status', { status: 'error', error: 'WebSocket error: reset' }));
		expect(page.bubble()).toBe('WebSocket error: reset');
		await act(() =>
			page.shell.fire('streaming-status', {
				status: 'error',
				error: 'WebSocket error: WebSocket protocol error: Connection reset without closing handshake',
				kind: 'network_error',
				service: 'deepgram'
			})
		);
		expect(page.bubble()).toBe('No connection to Deepgram. Check your internet connection.');
	});

	it('marks everything it paints, so a desktop without a compositing manager shows all of it', async () => {
		const page = await open({ get_transcription_mode: 'CloudDeepgram' });
		const marked = () =>
			[...page.target.querySelectorAll('[data-drawn]')].map(
				(e) => e.getAttribute('data-testid') ?? e.getAttribute('role') ?? e.tagName.toLowerCase()
			);
		expect(marked()).toEqual(['button']);
		await act(() => page.shell.press());
		await act(() => page.shell.fire('streaming-transcript', { text: 'Hello', is_final: false }));
		await act(() => page.shell.fire('streaming-status', { status: 'error', error: 'WebSocket error: reset' }));
		expect(marked()).toEqual(['alert', 'live-transcript', 'button', 'badge']);
	});
});

describe('voice-activated', () => {
	async function listeningPage(statuses: unknown[] = []) {
		const queue = [...statuses];
		const page = await open({
			get_recording_mode: 'VoiceActivated',
			get_transcription_mode: 'Local',
			poll_vad_status: () => (queue.length > 0 ? queue.shift() : null)
		});
		await act(() => page.shell.press());
		return page;
	}

	it('listens, polls every 100 ms, and shows recording once speech began', async () => {
		const page = await listeningPage(['waiting', null, 'started']);
		expect(page.button().classList.contains('state-listening')).toBe(true);
		expect(page.button().getAttribute('aria-label')).toBe('Start recording');
		expect(page.badge()).toBe('0:00');

		await vi.advanceTimersByTimeAsync(200);
		flushSync();
		expect(page.shell.count('poll_vad_status')).toBe(2);
		expect(page.button().getAttribute('aria-label')).toBe('Start recording');
		await vi.advanceTimersByTimeAsync(100);
		flushSync();
		expect(page.button().getAttribute('aria-label')).toBe('Stop recording');
		expect(page.button().classList.contains('state-listening')).toBe(true);
	});

	it('the end of speech stops once, however it is reported, and the poll ends', async () => {
		const page = await listeningPage(['started', 'ended']);
		await vi.advanceTimersByTimeAsync(200);
		await act(() => page.shell.fire('vad-speech-ended'));
		expect(page.shell.count('stop_recording')).toBe(1);

		const polls = page.shell.count('poll_vad_status');
		await vi.advanceTimersByTimeAsync(1000);
		expect(page.shell.count('poll_vad_status')).toBe(polls);
		expect(toneFrequencies(page)).toEqual([880, 440]);
	});

	it('"vad-speech-ended" while idle does nothing', async () => {
		const page = await open({ get_recording_mode: 'VoiceActivated' });
		await act(() => page.shell.fire('vad-speech-ended'));
		expect(page.recording()).toEqual([]);
		expect(page.tones.play).not.toHaveBeenCalled();
	});

	it('a poll reply that arrives after the stop changes nothing', async () => {
		const page = await open({ get_recording_mode: 'VoiceActivated', get_transcription_mode: 'Local' });
		const polls = page.shell.hold('poll_vad_status');
		await act(() => page.shell.press());
		await vi.advanceTimersByTimeAsync(100);
		await act(() => page.shell.press());
		polls[0].resolve('started');
		await settle();
		expect(page.button().getAttribute('aria-label')).toBe('Start recording');
		expect(page.shell.count('stop_recording')).toBe(1);
	});
});

describe('180-second stop', () => {
	it('stops a recording nobody stops on the first tick at 180 s; amber from 2:50', async () => {
		const page = await open({ get_transcription_mode: 'Local' });
		await act(() => page.shell.press());

		await vi.advanceTimersByTimeAsync(169_900);
		flushSync();
		expect(page.badge()).toBe('2:49');
		expect(page.target.querySelector('.near-stop')).toBeNull();
		await vi.advanceTimersByTimeAsync(100);
		flushSync();
		expect(page.badge()).toBe('2:50');
		expect(page.target.querySelector('.near-stop')).not.toBeNull();

		await vi.advanceTimersByTimeAsync(9_900);
		flushSync();
		expect(page.badge()).toBe('2:59');
		expect(page.shell.count('stop_recording')).toBe(0);
		await vi.advanceTimersByTimeAsync(100);
		await settle();
		expect(page.shell.count('stop_recording')).toBe(1);
		expect(toneFrequencies(page)).toEqual([880, 440]);

		// The release that finally comes finds nothing to stop.
		await act(() => page.shell.release());
		await vi.advanceTimersByTimeAsync(200_000);
		expect(page.shell.count('stop_recording')).toBe(1);
		expect(page.toasts.toasts).toEqual([]);
	});

	it('counts from the start of a voice-activated recording, not from speech', async () => {
		const page = await open({
			get_recording_mode: 'VoiceActivated',
			get_transcription_mode: 'Local',
			poll_vad_status: 'waiting'
		});
		await act(() => page.shell.press());
		await vi.advanceTimersByTimeAsync(180_000);
		await settle();
		expect(page.shell.count('stop_recording')).toBe(1);
	});

	it('in the Toggle mode a press after the automatic stop starts a new recording', async () => {
		const page = await open({ get_recording_mode: 'Toggle', get_transcription_mode: 'Local' });
		await act(() => page.shell.press());
		await vi.advanceTimersByTimeAsync(180_000);
		await settle();
		await act(() => page.shell.press());
		expect(page.recording()).toEqual(['start_recording', 'stop_recording', 'inject_text', 'start_recording']);
		expect(page.badge()).toBe('0:00');
	});
});

describe('tooltip and sound', () => {
	function hover(page: Page, on: boolean) {
		const area = page.target.querySelector('.minibar') as HTMLElement;
		area.dispatchEvent(new MouseEvent(on ? 'mouseenter' : 'mouseleave'));
		flushSync();
	}

	it.each([
		['PushToTalk', 'CommandOrControl+`', 'Hold Ctrl + `'],
		['Toggle', 'Control+Shift+Space', 'Press Ctrl + Shift + Space'],
		['VoiceActivated', 'Alt+Super+K', 'Press Alt + Super + K']
	])('%s with %s shows "%s" while hovered', async (mode, hotkey, text) => {
		const page = await open({ get_recording_mode: mode, get_hotkey: hotkey });
		expect(page.badge()).toBeNull();
		hover(page, true);
		expect(page.badge()).toBe(text);
		hover(page, false);
		expect(page.badge()).toBeNull();
	});

	it('shows the key as the keyboard layout prints it, and the plain name when that is unknown', async () => {
		const german = await open({
			get_hotkey_status: { hotkey: 'CommandOrControl+`', active: 'CommandOrControl+`', error: null, key_labels: { '`': '^' } }
		});
		hover(german, true);
		expect(german.badge()).toBe('Hold Ctrl + ^');
		const unread = await open({ get_hotkey_status: () => Promise.reject('no status') });
		hover(unread, true);
		expect(unread.badge()).toBe('Hold Ctrl + `');
	});

	it('the tooltip hides while an error message shows', async () => {
		const page = await open({ check_microphone_available: false });
		hover(page, true);
		expect(page.badge()).toBeNull();
		await vi.advanceTimersByTimeAsync(10_000);
		flushSync();
		expect(page.badge()).toBe('Hold Ctrl + `');
	});

	it('sound follows "settings-changed" and the stored setting', async () => {
		const quiet = await open({ get_sound_enabled: false, get_transcription_mode: 'Local' });
		await act(() => quiet.shell.press());
		await act(() => quiet.shell.release());
		expect(quiet.tones.play).not.toHaveBeenCalled();
		expect(quiet.tones.prepare).not.toHaveBeenCalled();

		await act(() => quiet.shell.fire('settings-changed', { soundEnabled: true }));
		expect(quiet.tones.prepare).toHaveBeenCalledTimes(1);
		await act(() => quiet.shell.press());
		expect(toneFrequencies(quiet)).toEqual([880]);
		await act(() => quiet.shell.fire('settings-changed', { soundEnabled: false }));
		await act(() => quiet.shell.release());
		expect(toneFrequencies(quiet)).toEqual([880]);
	});

	it('while its error bubble shows, the window tells the toasts to keep to one line', async () => {
		const page = await open();
		expect(document.documentElement.classList.contains('minibar-bubble')).toBe(false);
		await act(() => page.shell.fire('recording-error', { type: 'unknown', message: 'Recording failed: gone' }));
		expect(document.documentElement.classList.contains('minibar-bubble')).toBe(true);
		await vi.advanceTimersByTimeAsync(5000);
		flushSync();
		expect(document.documentElement.classList.contains('minibar-bubble')).toBe(false);
	});

	it('an error message replaces the shown one and restarts its timer', async () => {
		const page = await open();
		await act(() => page.shell.fire('recording-error', { type: 'unknown', message: 'first' }));
		await vi.advanceTimersByTimeAsync(4000);
		await act(() => page.shell.fire('recording-error', { type: 'unknown', message: 'second' }));
		await vi.advanceTimersByTimeAsync(4000);
		flushSync();
		expect(page.bubble()).toBe('second');
		await vi.advanceTimersByTimeAsync(1000);
		flushSync();
		expect(page.bubble()).toBeNull();
	});
});

describe('hotkey registration', () => {
	function refuse(texts: string[]) {
		return (args: Record<string, unknown>) => {
			const [text] = args.shortcuts as string[];
			if (texts.includes(text)) throw `Failed to register shortcut "${text}": already registered`;
			return null;
		};
	}

	it('"settings-changed" with a hotkey moves the shortcut and reports it; an empty one changes nothing', async () => {
		const page = await open();
		await act(() => page.shell.fire('settings-changed', { hotkey: '' }));
		expect(page.shell.count('plugin:global-shortcut|register')).toBe(1);

		await act(() => page.shell.fire('settings-changed', { hotkey: 'Alt+Space' }));
		expect(page.shell.registered()).toEqual(['Alt+Space']);
		expect(page.shell.emittedOf('hotkey-registration-result').at(-1)).toEqual({ success: true, hotkey: 'Alt+Space' });

		await act(() => page.shell.press('Alt+Space'));
		expect(page.shell.count('start_recording')).toBe(1);
	});

	it('a failed registration keeps the previous hotkey working and reports the failure', async () => {
		const page = await open({ 'plugin:global-shortcut|register': refuse(['Alt+Space']) });
		await act(() => page.shell.fire('settings-changed', { hotkey: 'Alt+Space' }));

		expect(page.shell.emittedOf('hotkey-registration-result').at(-1)).toEqual({
			success: false,
			hotkey: 'Alt+Space',
			error: 'Failed to register shortcut "Alt+Space": already registered'
		});
		expect(page.shell.registered()).toEqual(['CommandOrControl+`']);
		await act(() => page.shell.press('CommandOrControl+`'));
		expect(page.shell.count('start_recording')).toBe(1);

		const area = page.target.querySelector('.minibar') as HTMLElement;
		await act(() => page.shell.release('CommandOrControl+`'));
		area.dispatchEvent(new MouseEvent('mouseenter'));
		flushSync();
		expect(page.badge()).toBe('Hold Ctrl + `');
	});

	it('a failed registration at start-up leaves no shortcut and reports it', async () => {
		const page = await open({ get_hotkey: 'Alt+K', 'plugin:global-shortcut|register': refuse(['Alt+K']) });
		expect(page.shell.registered()).toEqual([]);
		expect(page.shell.emittedOf('hotkey-registration-result')).toEqual([
			{ success: false, hotkey: 'Alt+K', error: 'Failed to register shortcut "Alt+K": already registered' }
		]);
	});

	it('two quick changes end with exactly the last one registered', async () => {
		const page = await open();
		page.shell.fire('settings-changed', { hotkey: 'Alt+1' });
		page.shell.fire('settings-changed', { hotkey: 'Alt+2' });
		await settle();
		expect(page.shell.registered()).toEqual(['Alt+2']);
		expect(page.shell.emittedOf('hotkey-registration-result').slice(1)).toEqual([
			{ success: true, hotkey: 'Alt+1' },
			{ success: true, hotkey: 'Alt+2' }
		]);
	});

	it('takes the shortcut over from an earlier load of the page, and never gives it up on unload', async () => {
		const first = await open({ get_hotkey: 'Alt+K' });
		first.close();
		await settle();
		expect(first.shell.registered()).toEqual(['Alt+K']);
		expect(first.shell.listenerCount()).toBe(0);

		// The next load of the page finds the combination still held and releases it first.
		const second = await open({}, first.shell);
		expect(second.shell.registered()).toEqual(['Alt+K']);
		expect(second.shell.emittedOf('hotkey-registration-result')).toEqual([
			{ success: true, hotkey: 'Alt+K' },
			{ success: true, hotkey: 'Alt+K' }
		]);
		await act(() => second.shell.press());
		expect(second.shell.count('start_recording')).toBe(1);
	});
});

describe('a hotkey no press reaches', () => {
	const TAKEN = 'Failed to register shortcut "Control+Super+F9": the key combination is already registered by another application';
	const NOTICE = 'Another program holds Ctrl + Super + F9. Click to change.';

	function refuse(texts: string[], error = TAKEN) {
		return (args: Record<string, unknown>) => {
			const [text] = args.shortcuts as string[];
			if (texts.includes(text)) throw error;
			return null;
		};
	}

	async function refusedAtStart(answers: Record<string, Answer> = {}) {
		return open({
			get_hotkey: 'Control+Super+F9',
			'plugin:global-shortcut|register': refuse(['Control+Super+F9']),
			...answers
		});
	}

	const notice = (page: Page) =>
		page.target.querySelector('[data-testid="hotkey-notice"]')?.textContent?.replace(/\s+/g, ' ').trim() ?? null;

	function hover(page: Page, on: boolean) {
		const area = page.target.querySelector('.minibar') as HTMLElement;
		area.dispatchEvent(new MouseEvent(on ? 'mouseenter' : 'mouseleave'));
		flushSync();
	}

	it('says which hotkey does not work and why, and its tooltip no longer offers it', async () => {
		const page = await refusedAtStart();
		expect(page.shell.registered()).toEqual([]);
		expect(notice(page)).toBe(NOTICE);
		expect(page.target.querySelector('[data-testid="hotkey-notice"]')?.getAttribute('title')).toBe(NOTICE);
		hover(page, true);
		expect(page.badge()).toBe('Not working: Ctrl + Super + F9');
		// It stays as long as nothing changes.
		await vi.advanceTimersByTimeAsync(600_000);
		flushSync();
		expect(notice(page)).toBe(NOTICE);
	});

	it.each([
		['held by another program', TAKEN, 'Another program holds Ctrl + Super + F9. Click to change.'],
		[
			'a key this keyboard lacks',
			'Failed to register shortcut "Control+Super+F9": the key "F9" is not on this keyboard',
			'This keyboard has no key for Ctrl + Super + F9. Click to change.'
		],
		[
			'no X11 display',
			'Failed to register shortcut: global shortcuts need an X11 display',
			'Global hotkeys need an X11 desktop session. Click to change.'
		],
		[
			'a text the service cannot read',
			'Invalid shortcut "Control+Super+F9": unknown key "F9"',
			'Ctrl + Super + F9 is not a valid hotkey. Click to change.'
		],
		[
			'any other cause',
			'Failed to register shortcut "Control+Super+F9": the X server went away',
			'Ctrl + Super + F9 could not be registered: the X server went away. Click to change.'
		]
	])('names the cause: %s', async (_name, error, text) => {
		const page = await open({
			get_hotkey: 'Control+Super+F9',
			'plugin:global-shortcut|register': refuse(['Control+Super+F9'], error)
		});
		expect(notice(page)).toBe(text);
	});

	it('a click shows the main window on the Hotkey page, and the message stays', async () => {
		const page = await refusedAtStart();
		const before = page.shell.calls.length;
		await act(() => (page.target.querySelector('[data-testid="hotkey-notice"]') as HTMLButtonElement).click());
		expect(page.shell.emittedOf('navigate-to-section')).toEqual([{ section: 'hotkey' }]);
		expect(
			page.shell.calls
				.slice(before)
				.map((c) => (c.cmd === 'plugin:event|emit' ? `emit ${String(c.args.event)}` : c.cmd))
		).toEqual(['emit navigate-to-section', 'show_main_window']);
		expect(page.recording()).toEqual([]);
		expect(page.shell.count('plugin:window|start_dragging')).toBe(0);
		expect(notice(page)).toBe(NOTICE);
	});

	it('a click that cannot open the main window says so', async () => {
		const page = await refusedAtStart({ show_main_window: () => Promise.reject('window not found: main') });
		await act(() => (page.target.querySelector('[data-testid="hotkey-notice"]') as HTMLButtonElement).click());
		expect(page.toastTitles()).toEqual(['Could not open settings']);
	});

	it('gives way to a message of the moment, a toast and a recording, and comes back after them', async () => {
		const page = await refusedAtStart({ get_transcription_mode: 'Local', start_recording: () => Promise.reject('boom') });
		await act(() => page.shell.fire('recording-error', { type: 'unknown', message: 'Recording failed: gone' }));
		expect(page.bubble()).toBe('Recording failed: gone');
		expect(notice(page)).toBeNull();
		await vi.advanceTimersByTimeAsync(5000);
		flushSync();
		expect(notice(page)).toBe(NOTICE);

		// A click still records; the message waits while it does.
		page.shell.answer('start_recording', null);
		await act(() => page.button().click());
		expect(page.emblem()).toBe('/zonvo-recording.png');
		expect(notice(page)).toBeNull();
		await act(() => page.button().click());
		expect(notice(page)).toBe(NOTICE);

		page.shell.answer('start_recording', () => Promise.reject('boom'));
		await act(() => page.button().click());
		expect(page.toastTitles()).toEqual(['Recording failed']);
		expect(notice(page)).toBeNull();
		await vi.advanceTimersByTimeAsync(4500);
		flushSync();
		expect(notice(page)).toBe(NOTICE);
	});

	it('goes once a hotkey is registered, and names a newer refused one until then', async () => {
		const page = await refusedAtStart({
			'plugin:global-shortcut|register': refuse(['Control+Super+F9', 'Alt+F9'])
		});
		await act(() => page.shell.fire('settings-changed', { hotkey: 'Alt+F9' }));
		expect(notice(page)).toBe('Another program holds Alt + F9. Click to change.');

		await act(() => page.shell.fire('settings-changed', { hotkey: 'Control+Alt+K' }));
		expect(page.shell.registered()).toEqual(['Control+Alt+K']);
		expect(notice(page)).toBeNull();
		hover(page, true);
		expect(page.badge()).toBe('Hold Ctrl + Alt + K');
		await act(() => page.shell.press());
		expect(page.shell.count('start_recording')).toBe(1);
	});

	it('says nothing while the hotkey before a refused change still works', async () => {
		const page = await open({ 'plugin:global-shortcut|register': refuse(['Alt+F9']) });
		await act(() => page.shell.fire('settings-changed', { hotkey: 'Alt+F9' }));
		expect(page.shell.registered()).toEqual(['CommandOrControl+`']);
		expect(notice(page)).toBeNull();
		hover(page, true);
		expect(page.badge()).toBe('Hold Ctrl + `');
	});

	it('is marked as painted, so a desktop without a compositing manager shows it', async () => {
		const page = await refusedAtStart();
		expect(page.target.querySelector('[data-testid="hotkey-notice"]')?.hasAttribute('data-drawn')).toBe(true);
	});
});

describe('faults mended', () => {
	it('privacy mode records the plain way in the CloudDeepgram mode, and streams again once it is off', async () => {
		const page = await open({ get_transcription_mode: 'CloudDeepgram', get_privacy_mode: true });
		await act(() => page.shell.press());
		await act(() => page.shell.release());
		expect(page.recording()).toEqual(['start_recording', 'stop_recording', 'inject_text']);

		await act(() => page.shell.fire('settings-changed', { privacyMode: false }));
		await act(() => page.shell.press());
		await act(() => page.shell.release());
		expect(page.recording().slice(3)).toEqual(['has_deepgram_api_key', 'start_streaming_recording', 'stop_streaming_recording', 'inject_text']);

		await act(() => page.shell.fire('settings-changed', { privacyMode: true }));
		await act(() => page.shell.press());
		expect(page.recording().at(-1)).toBe('start_recording');
	});

	it.each<{ name: string; answers: Record<string, Answer> }>([
		{ name: 'the key check refused', answers: { get_transcription_mode: 'CloudDeepgram', has_deepgram_api_key: false } },
		{ name: 'the key command failed', answers: { has_api_key: () => Promise.reject('poisoned lock: another task failed inside') } },
		{ name: 'the start failed', answers: { start_recording: () => Promise.reject('Already recording') } }
	])('a push-to-talk release after $name sends no stop and shows no "Stop failed"', async ({ answers }) => {
		const page = await open(answers);
		await act(() => page.shell.press());
		await act(() => page.shell.release());
		expect(page.shell.count('stop_recording') + page.shell.count('stop_streaming_recording')).toBe(0);
		expect(page.toastTitles()).not.toContain('Stop failed');
		expect(toneFrequencies(page)).not.toContain(440);
	});

	it('a release during the key check withdraws the start: nothing records, nothing sounds', async () => {
		const page = await open();
		const checks = page.shell.hold('has_api_key');
		await act(() => page.shell.press());
		await act(() => page.shell.release());
		checks[0].resolve(true);
		await settle();

		expect(page.recording()).toEqual(['has_api_key']);
		expect(page.tones.play).not.toHaveBeenCalled();
		expect(page.badge()).toBeNull();
		await vi.advanceTimersByTimeAsync(200_000);
		expect(page.shell.count('stop_recording')).toBe(0);
	});

	it('a release while the start command is out still stops the recording', async () => {
		const page = await open();
		const starts = page.shell.hold('start_recording');
		await act(() => page.shell.press());
		await act(() => page.shell.release());
		starts[0].resolve(null);
		await settle();
		expect(page.recording()).toEqual(['has_api_key', 'start_recording', 'stop_recording', 'inject_text']);
	});
});

describe('unload', () => {
	it('ends listeners, the tick and the poll, and keeps the hotkey', async () => {
		const page = await open({ get_recording_mode: 'VoiceActivated', get_transcription_mode: 'Local' });
		await act(() => page.shell.press());
		expect(page.shell.listenerCount()).toBe(5);
		page.close();
		await settle();

		expect(page.shell.listenerCount()).toBe(0);
		const calls = page.shell.calls.length;
		await vi.advanceTimersByTimeAsync(200_000);
		expect(page.shell.calls.length).toBe(calls);
		expect(page.shell.registered()).toEqual(['CommandOrControl+`']);
	});
});
