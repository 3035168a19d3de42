// Mounting settings components in tests: a real bridge over the fake shell of the minibar's
// tests, the settings context, and a turn of the event loop after each step.
import { flushSync, mount, unmount, type Component } from 'svelte';
import { fakeShell, type Answer, type FakeShell } from '$lib/minibar/test-shell';
import { createToastStore, type ToastStore } from '$lib/toast/toast-store.svelte';
import { settingsContextMap } from './context';

/** What a back end with stored settings answers to the settings pages. */
export function settingsAnswers(): Record<string, Answer> {
	return {
		get_transcription_mode: 'CloudGroq',
		set_transcription_mode: null,
		get_local_model_mode: 'speed',
		set_local_model_mode: null,
		has_api_key: true,
		has_own_groq_api_key: false,
		has_deepgram_api_key: false,
		set_api_key: null,
		set_deepgram_api_key: null,
		get_local_model_status: {
			model: 'ggml-tiny.en-q5_1.bin',
			downloaded: false,
			size_bytes: 31000000,
			size_display: '31 MB',
			path: null
		},
		download_local_model: '/models/ggml-tiny.en-q5_1.bin',
		delete_local_model: null,
		open_external_url: null,
		set_onboarding_complete: null,
		get_llm_processing: true,
		set_llm_processing: null,
		get_command_mode: true,
		set_command_mode: null,
		get_smart_formatting: true,
		set_smart_formatting: null,
		set_sound_enabled: null,
		set_recording_mode: null,
		get_audio_devices: [],
		get_selected_microphone: null,
		set_selected_microphone: null,
		set_hotkey: null,
		is_tray_available: true
	};
}

/** Replies of the fake shell are promise continuations; a turn of the event loop runs them all. */
export async function settle(turns = 1) {
	for (let i = 0; i < turns; i++) {
		await new Promise((resolve) => setImmediate(resolve));
		flushSync();
	}
}

export interface Mounted {
	shell: FakeShell;
	target: HTMLElement;
	/** The toasts the component showed in its window. */
	toasts: ToastStore;
	/** Each toast as "title: message". */
	toastTexts(): string[];
	q<T extends Element = HTMLElement>(selector: string): T | null;
	all<T extends Element = HTMLElement>(selector: string): T[];
	/** The button whose text is exactly `text`. */
	button(text: string): HTMLButtonElement | undefined;
	text(): string;
	close(): void;
}

const mounted: Mounted[] = [];

export async function mountSettings(
	component: Component<any>, // eslint-disable-line @typescript-eslint/no-explicit-any
	answers: Record<string, Answer> = {},
	options: { shell?: FakeShell; props?: Record<string, unknown>; withContext?: boolean } = {}
): Promise<Mounted> {
	const shell = options.shell ?? fakeShell({ ...settingsAnswers(), ...answers });
	const target = document.createElement('div');
	document.body.append(target);
	const toasts = createToastStore();
	const instance = mount(component, {
		target,
		props: options.props ?? {},
		context: options.withContext === false ? undefined : settingsContextMap(shell.bridge, undefined, toasts)
	});
	let closed = false;
	const handle: Mounted = {
		shell,
		target,
		toasts,
		toastTexts: () => toasts.toasts.map((t) => (t.title ? `${t.title}: ${t.message}` : t.message)),
		q: <T extends Element>(selector: string) => target.querySelector<T>(selector),
		all: <T extends Element>(selector: string) => [...target.querySelectorAll<T>(selector)],
		button: (text) =>
			[...target.querySelectorAll('button')].find((b) => b.textContent?.replace(/\s+/g, ' ').trim() === text),
		text: () => target.textContent?.replace(/\s+/g, ' ').trim() ?? '',
		close() {
			if (closed) return;
			closed = true;
			unmount(instance);
			target.remove();
		}
	};
	mounted.push(handle);
	await settle();
	return handle;
}

/** Unmounts everything the test mounted; call from afterEach. */
export function unmountAll() {
	for (const m of mounted.splice(0)) m.close();
}

export async function click(element: Element | null | undefined) {
	if (!element) throw new Error('nothing to click');
	(element as HTMLElement).click();
	await settle();
}

export async function type(input: HTMLInputElement | null, value: string) {
	if (!input) throw new Error('no input');
	input.value = value;
	input.dispatchEvent(new Event('input', { bubbles: true }));
	await settle();
}
